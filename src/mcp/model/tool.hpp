// The records with which a tool is registered, described, called and
// answered, and the JSON documents they are written as.
//
// A definition is made from a name and options applied in order:
//
//   ToolDefinition def("orvik_power", withDescription("..."),
//                      withString("operation", required(), enumOf({"a", "b"}), description("...")));
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace orvik::mcp {

class JsonWriter;

struct ToolSchema {
  std::string type = "object";
  boost::json::object properties;     // property name -> property object; written sorted
  std::vector<std::string> required;  // names a call must supply, in declaration order
};

// Written as the member "annotations"; empty and false members are left out.
struct ToolHints {
  std::string title;
  bool readOnlyHint = false;
  bool destructiveHint = true;
  bool idempotentHint = false;
  bool openWorldHint = true;
};

struct ToolDefinition;

// Changes a definition under construction.
using ToolOption = std::function<void(ToolDefinition&)>;
// Sets one member of a property object under construction.
using PropertyOption = std::function<void(boost::json::object&)>;

struct ToolDefinition {
  std::string name;
  std::string description;
  ToolSchema schema;
  // The original document form's "annotations": false members left out.
  ToolHints hints;
  // Written only where the request's revision defines them (ToolDocumentForm):
  std::string title;                     // the display name
  std::optional<ToolHints> annotations;  // in place of `hints`, every hint spelled out

  explicit ToolDefinition(std::string toolName) : name(std::move(toolName)) {}

  // Applies the options in the order given.
  template <class... Options>
  requires(sizeof...(Options) > 0 && (std::is_convertible_v<Options, ToolOption> && ...))
      ToolDefinition(std::string toolName, Options&&... options)
      : name(std::move(toolName)) {
    (apply(ToolOption(std::forward<Options>(options))), ...);
  }

  void apply(const ToolOption& option) {
    if (option) option(*this);
  }
};

// Replaces the description.
ToolOption withDescription(std::string text);

// Sets the display name, and the hints that a host acts on.
ToolOption withTitle(std::string text);
ToolOption withAnnotations(ToolHints hints);

// Declares a property of JSON type string, applying `options` in order. A
// "required": true member moves into the schema's required list.
ToolOption withStringProperty(std::string name, std::vector<PropertyOption> options);

template <class... Options>
requires(std::is_convertible_v<Options, PropertyOption>&&...) ToolOption
    withString(std::string name, Options&&... options) {
  return withStringProperty(std::move(name),
                            std::vector<PropertyOption>{PropertyOption(std::forward<Options>(options))...});
}

// Property options.
PropertyOption required();
PropertyOption enumOf(std::vector<std::string> values);
PropertyOption description(std::string text);

struct TextItem {
  std::string type = "text";
  std::string text;
};

struct ToolResult {
  std::vector<TextItem> content;
  bool isError = false;
};

// The decoded params of a "tools/call" request. Its values nest as deep as
// the message allowed; it releases them without recursion.
struct ToolCall {
  std::string method = "tools/call";
  std::string name;
  boost::json::object arguments;           // numbers are doubles; empty when absent
  std::optional<boost::json::value> meta;  // the "_meta" object's "progressToken"
  // What a retry under the stateless revision carries back: the client's
  // answers to the server's input requests, and the server's sealed state
  // echoed. Read only when of the right type; never trusted as they come.
  std::optional<boost::json::object> inputResponses;
  std::optional<std::string> requestState;

  ToolCall() = default;
  ToolCall(const ToolCall&) = default;
  ToolCall(ToolCall&&) noexcept = default;
  ToolCall& operator=(const ToolCall&) = default;
  ToolCall& operator=(ToolCall&&) noexcept = default;
  ~ToolCall();
};

// A call that cannot go on before the client has answered the server's
// requests (the stateless revision): answered with "resultType":
// "input_required", the requests and the state the retry must carry back.
struct InputRequired {
  std::string inputRequestsJson;  // the "inputRequests" object, compact JSON
  std::string requestState;
};

// What a handler returns: a result and an error; either may be absent, both may
// be present. When the error is set the result is not sent. `inputRequired`
// replaces the result; `missingCapability` (compact JSON of the client
// capabilities the call needs) replaces it with the revision's error.
struct ToolReply {
  std::optional<ToolResult> result;
  Error error;
  std::optional<InputRequired> inputRequired{};
  std::optional<std::string> missingCapability{};
};

// Runs one call of a tool. A coroutine: it awaits its device calls instead of
// blocking, on the executor of the request that awaits it; `call` lives until
// it completes.
using ToolHandler = std::function<boost::asio::awaitable<ToolReply>(const Context&, const ToolCall&)>;

struct ToolEntry {
  ToolDefinition definition;
  ToolHandler handler;
};

// What a request's protocol revision defines of the tool documents beyond
// their original form, the one the SSE form writes.
struct ToolDocumentForm {
  // A definition's `annotations` (when set) with every hint spelled out, since
  // a hint left out reads as its default, and the title among them.
  bool annotations = false;
  // A definition's "title" (when set) beside its name.
  bool title = false;
  // Results led by "resultType":"complete" (the stateless revision).
  bool resultType = false;
};

// The forms, numbered 0 .. kToolDocumentForms - 1 (for tables of them).
inline constexpr std::size_t kToolDocumentForms = 8;
constexpr std::size_t toolDocumentFormIndex(const ToolDocumentForm& f) {
  return (f.annotations ? 1 : 0) | (f.title ? 2 : 0) | (f.resultType ? 4 : 0);
}
constexpr ToolDocumentForm toolDocumentFormAt(std::size_t i) {
  return {.annotations = (i & 1) != 0, .title = (i & 2) != 0, .resultType = (i & 4) != 0};
}

// The tool document: {"annotations":...,"description":...,"inputSchema":...,"name":...}
// (members sorted; "description" only when not empty), and what `form` adds.
void writeToolDocument(JsonWriter& w, const ToolDefinition& def, const ToolDocumentForm& form = {});

// {"content":[{"type":"text","text":...},...]} plus "isError":true when set;
// `form` may lead it with "resultType".
void writeToolResult(JsonWriter& w, const ToolResult& result, const ToolDocumentForm& form = {});

}  // namespace orvik::mcp
