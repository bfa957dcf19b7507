/*
 * Builds tool definitions out of option closures and writes definitions and results as JSON. An
 * option captures its values when made and changes the definition only when the ToolDefinition
 * applies it; property options run one level deeper, on the property object that
 * withStringProperty is filling. The document writers append to the caller's JsonWriter and return
 * no status, so a number error in a schema stays in that writer for the caller to check.
 */
#include "mcp/model/tool.hpp"

#include <algorithm>

#include "mcp/model/json_reader.hpp"
#include "mcp/model/json_writer.hpp"

namespace orvik::mcp {

// Takes nested values apart before the members' own destructors run, since those would recurse
// once per level. A new member that holds a generic value needs the same treatment here.
ToolCall::~ToolCall() {
  releaseDeep(arguments);
  if (meta) releaseDeep(*meta);
  if (inputResponses) releaseDeep(*inputResponses);
}

ToolOption withDescription(std::string text) {
  // Copied, not moved, into the definition, so the same option can be applied more than once.
  return [text = std::move(text)](ToolDefinition& def) { def.description = text; };
}

ToolOption withTitle(std::string text) {
  return [text = std::move(text)](ToolDefinition& def) { def.title = text; };
}

ToolOption withAnnotations(ToolHints hints) {
  return [hints = std::move(hints)](ToolDefinition& def) { def.annotations = hints; };
}

ToolOption withStringProperty(std::string name, std::vector<PropertyOption> options) {
  return [name = std::move(name), options = std::move(options)](ToolDefinition& def) {
    boost::json::object property;
    property["type"] = "string";
    for (const auto& option : options) {
      // Calling an empty std::function throws, so empty options are passed over.
      if (option) option(property);
    }
    // required() leaves its mark as a member of the property, and here it becomes an entry in the
    // schema's list. "operation" with required() and enumOf({"a", "b"}) ends as
    // {"type":"string","enum":["a","b"]}, with "operation" in the required list.
    const auto* req = property.if_contains("required");
    if (req != nullptr && req->is_bool() && req->get_bool()) {
      property.erase("required");
      def.schema.required.push_back(name);
    }
    def.schema.properties.insert_or_assign(name, std::move(property));
  };
}

PropertyOption required() {
  // Only a marker, which withStringProperty removes again before storing the property.
  return [](boost::json::object& p) { p.insert_or_assign("required", true); };
}

PropertyOption enumOf(std::vector<std::string> values) {
  return [values = std::move(values)](boost::json::object& p) {
    boost::json::array list;
    for (const auto& v : values) list.emplace_back(v);
    p.insert_or_assign("enum", std::move(list));
  };
}

PropertyOption description(std::string text) {
  return [text = std::move(text)](boost::json::object& p) { p.insert_or_assign("description", text); };
}

namespace {

void writeHints(JsonWriter& w, const ToolHints& h) {
  // Default hints give {"destructiveHint":true,"openWorldHint":true}.
  w.beginObject();
  if (!h.title.empty()) w.key("title").string(h.title);
  if (h.readOnlyHint) w.key("readOnlyHint").boolean(true);
  if (h.destructiveHint) w.key("destructiveHint").boolean(true);
  if (h.idempotentHint) w.key("idempotentHint").boolean(true);
  if (h.openWorldHint) w.key("openWorldHint").boolean(true);
  w.endObject();
}

// Every hint written, true or false: a host reads a hint left out as its
// default, and the defaults of destructiveHint and openWorldHint are true.
void writeSpelledOutHints(JsonWriter& w, const ToolHints& h, const std::string& title) {
  w.beginObject();
  if (!title.empty()) w.key("title").string(title);
  w.key("readOnlyHint").boolean(h.readOnlyHint);
  w.key("destructiveHint").boolean(h.destructiveHint);
  w.key("idempotentHint").boolean(h.idempotentHint);
  w.key("openWorldHint").boolean(h.openWorldHint);
  w.endObject();
}

void writeSchema(JsonWriter& w, const ToolSchema& s) {
  w.beginObject();
  w.key("type").string(s.type);
  if (!s.properties.empty()) {
    // A generic object: the writer sorts properties and their members.
    w.key("properties").value(s.properties);
  }
  // An array, so unlike the properties the names keep their declaration order.
  if (!s.required.empty()) {
    w.key("required").beginArray();
    for (const auto& name : s.required) w.string(name);
    w.endArray();
  }
  w.endObject();
}

}  // namespace

void writeToolDocument(JsonWriter& w, const ToolDefinition& def, const ToolDocumentForm& form) {
  // Member names in byte-wise order: the document comes from a map.
  w.beginObject();
  w.key("annotations");
  // Needs both the revision's form and a definition that sets annotations; otherwise the original
  // hints are written, so the member is present either way.
  if (form.annotations && def.annotations) {
    // The annotations' own title wins, then the definition's; with both empty no title is written.
    writeSpelledOutHints(w, *def.annotations, def.annotations->title.empty() ? def.title : def.annotations->title);
  } else {
    writeHints(w, def.hints);
  }
  if (!def.description.empty()) w.key("description").string(def.description);
  w.key("inputSchema");
  writeSchema(w, def.schema);
  w.key("name").string(def.name);
  // Placed after "name" to keep the members sorted.
  if (form.title && !def.title.empty()) w.key("title").string(def.title);
  w.endObject();
}

void writeToolResult(JsonWriter& w, const ToolResult& result, const ToolDocumentForm& form) {
  w.beginObject();
  if (form.resultType) w.key("resultType").string("complete");
  // Written even without items, as an empty array, whereas "isError" appears only when true.
  w.key("content").beginArray();
  for (const auto& item : result.content) {
    w.beginObject().key("type").string(item.type).key("text").string(item.text).endObject();
  }
  w.endArray();
  if (result.isError) w.key("isError").boolean(true);
  w.endObject();
}

}  // namespace orvik::mcp
