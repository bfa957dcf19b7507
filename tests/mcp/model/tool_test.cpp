/*
 * Compares tool definitions and tool results with the exact JSON text they are written as. A
 * ToolDefinition is built from a name and a list of options, or changed through its fields, and
 * the document helpers run it or a ToolResult through a JsonWriter. A ToolDocumentForm selects
 * which optional members may appear; the helpers that take no form call the writers without one.
 * Since whole strings are compared, member order and escaping are part of what is tested.
 */
#include "mcp/model/tool.hpp"

#include <gtest/gtest.h>

#include <string>

#include "mcp/model/json_writer.hpp"

namespace orvik::mcp {
namespace {

std::string document(const ToolDefinition& def) {
  JsonWriter w;
  writeToolDocument(w, def);
  // take() is called on the moved writer, so w is finished with after this line.
  return std::move(w).take().value();
}

std::string document(const ToolResult& result) {
  JsonWriter w;
  writeToolResult(w, result);
  return std::move(w).take().value();
}

std::string document(const ToolDefinition& def, const ToolDocumentForm& form) {
  JsonWriter w;
  writeToolDocument(w, def, form);
  return std::move(w).take().value();
}

std::string document(const ToolResult& result, const ToolDocumentForm& form) {
  JsonWriter w;
  writeToolResult(w, result, form);
  return std::move(w).take().value();
}

TEST(ToolTest, NewDefinitionHasTheDefaults) {
  const ToolDefinition def("t");
  EXPECT_EQ(def.description, "");
  EXPECT_EQ(def.schema.type, "object");
  EXPECT_TRUE(def.schema.properties.empty());
  EXPECT_TRUE(def.schema.required.empty());
  // Two hints are true from the start, and false ones are left out. The empty description,
  // properties and required list are not written either.
  EXPECT_EQ(document(def), R"({"annotations":{"destructiveHint":true,"openWorldHint":true},)"
                           R"("inputSchema":{"type":"object"},"name":"t"})");
}

TEST(ToolTest, PowerToolDocument) {
  const ToolDefinition def(
      "orvik_power", withDescription("orvik power operation Orvik电源相关操作"),
      withString("operation", required(), enumOf({"power-off", "reboot", "query-led-status", "led-off", "led-on"}),
                 description("operation to execute on device要在设备上执行的操作")));
  // Members of the document and of a property are in name order, whereas inputSchema has a fixed
  // order with type first. The enum values stay in the order given.
  EXPECT_EQ(
      document(def),
      R"({"annotations":{"destructiveHint":true,"openWorldHint":true},)"
      R"("description":"orvik power operation Orvik电源相关操作",)"
      R"("inputSchema":{"type":"object","properties":{"operation":{"description":"operation to execute on device要在设备上执行的操作",)"
      R"("enum":["power-off","reboot","query-led-status","led-off","led-on"],"type":"string"}},"required":["operation"]},)"
      R"("name":"orvik_power"})");
}

// The expected text covers inputSchema alone, because the rest of the document is the same for
// each case; the label identifies a failing row.
struct PropertyCase {
  const char* label;
  ToolDefinition def;
  std::string inputSchema;
};

TEST(ToolTest, StringProperties) {
  // Properties are sorted by name but required follows the declarations: zeta and alpha are listed
  // in that order there, and alpha comes first among the properties. Declaring op a second time
  // drops its old description instead of merging the two.
  const PropertyCase cases[] = {
      {"options in another order give the same property",
       ToolDefinition("t", withString("op", description("d"), enumOf({"b", "a"}), required())),
       R"({"type":"object","properties":{"op":{"description":"d","enum":["b","a"],"type":"string"}},"required":["op"]})"},
      {"no required option adds nothing to required", ToolDefinition("t", withString("op", description("d"))),
       R"({"type":"object","properties":{"op":{"description":"d","type":"string"}}})"},
      {"a bare property is just its type", ToolDefinition("t", withString("op")),
       R"({"type":"object","properties":{"op":{"type":"string"}}})"},
      {"required names keep declaration order; properties are sorted",
       ToolDefinition("t", withString("zeta", required()), withString("alpha", required()), withString("mid")),
       R"({"type":"object","properties":{"alpha":{"type":"string"},"mid":{"type":"string"},"zeta":{"type":"string"}},"required":["zeta","alpha"]})"},
      {"a later option replaces the member", ToolDefinition("t", withString("op", description("1"), description("2"))),
       R"({"type":"object","properties":{"op":{"description":"2","type":"string"}}})"},
      {"a later declaration replaces the property",
       ToolDefinition("t", withString("op", description("old")), withString("op", enumOf({"x"}))),
       R"({"type":"object","properties":{"op":{"enum":["x"],"type":"string"}}})"},
      {"escapes apply inside property texts", ToolDefinition("t", withString("op", description("a<b & c>d"))),
       R"({"type":"object","properties":{"op":{"description":"a\u003cb \u0026 c\u003ed","type":"string"}}})"},
  };
  for (const auto& c : cases) {
    const std::string doc = document(c.def);
    const std::string prefix = R"({"annotations":{"destructiveHint":true,"openWorldHint":true},"inputSchema":)";
    EXPECT_EQ(doc, prefix + c.inputSchema + R"(,"name":"t"})") << c.label;
  }
}

TEST(ToolTest, RequiredMemberNeverStaysInTheProperty) {
  const ToolDefinition def("t", withString("op", required()));
  // if_contains gives nullptr for a missing key. The mark belongs in the schema's list of required
  // names, so the property object must not carry it as well.
  EXPECT_EQ(def.schema.properties.at("op").as_object().if_contains("required"), nullptr);
  EXPECT_EQ(def.schema.required, std::vector<std::string>{"op"});
}

TEST(ToolTest, HintsWriteOnlyWhatIsSet) {
  struct Case {
    ToolHints hints;
    std::string annotations;
  };
  // The fields are, in order, the title and the read-only, destructive, idempotent and open-world
  // hints. With nothing set, annotations is still written, as an empty object.
  const Case cases[] = {
      {ToolHints{}, R"({"destructiveHint":true,"openWorldHint":true})"},
      {ToolHints{"", false, false, false, false}, "{}"},
      {ToolHints{"T", true, true, true, true},
       R"({"title":"T","readOnlyHint":true,"destructiveHint":true,"idempotentHint":true,"openWorldHint":true})"},
      {ToolHints{"", true, false, true, false}, R"({"readOnlyHint":true,"idempotentHint":true})"},
  };
  for (const auto& c : cases) {
    ToolDefinition def("t");
    def.hints = c.hints;
    EXPECT_EQ(document(def), R"({"annotations":)" + c.annotations + R"(,"inputSchema":{"type":"object"},"name":"t"})");
  }
}

TEST(ToolTest, EachFormWritesOnlyTheTitleAndAnnotationsItDefines) {
  const ToolHints readOnly{"", true, false, true, false};
  // Two of the flags differ from the defaults in plainDocument on purpose, so a document shows
  // whether it was written from these annotations or from the default hints.
  const ToolDocumentForm original;
  const ToolDocumentForm annotated{.annotations = true};
  const ToolDocumentForm titled{.annotations = true, .title = true};
  const std::string schemaAndName = R"("inputSchema":{"type":"object"},"name":"t")";
  const std::string plainDocument =
      R"({"annotations":{"destructiveHint":true,"openWorldHint":true},)" + schemaAndName + "}";
  struct Case {
    const char* label;
    ToolDefinition def;
    ToolDocumentForm form;
    std::string document;
  };
  // withAnnotations does not touch the definition's hints: the original form still writes the
  // defaults. Once the form allows annotations and they are set, they replace the hints, and false
  // values are written out too. The title from withTitle fills the annotations' title if that is
  // empty; otherwise, as with A and T, A stays inside and T goes beside the name.
  const Case cases[] = {
      {"the original form writes neither", ToolDefinition("t", withTitle("T"), withAnnotations(readOnly)), original,
       plainDocument},
      {"without annotations set, the hints stay in their original form", ToolDefinition("t", withTitle("T")), annotated,
       plainDocument},
      {"annotations: every hint spelled out, the title among them",
       ToolDefinition("t", withTitle("T"), withAnnotations(readOnly)), annotated,
       R"({"annotations":{"title":"T","readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false},)" +
           schemaAndName + "}"},
      {"a title beside the name, sorted last", ToolDefinition("t", withTitle("T"), withAnnotations(readOnly)), titled,
       R"({"annotations":{"title":"T","readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false},)" +
           schemaAndName + R"(,"title":"T"})"},
      {"no title set: none written", ToolDefinition("t", withAnnotations(ToolHints{})), titled,
       R"({"annotations":{"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":true},)" +
           schemaAndName + "}"},
      {"the annotations' own title wins there",
       ToolDefinition("t", withTitle("T"), withAnnotations(ToolHints{"A", false, true, false, true})), titled,
       R"({"annotations":{"title":"A","readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":true},)" +
           schemaAndName + R"(,"title":"T"})"},
      {"titles are escaped like every text", ToolDefinition("t", withTitle("a<b&c"), withAnnotations(readOnly)), titled,
       R"({"annotations":{"title":"a\u003cb\u0026c","readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false},)" +
           schemaAndName + R"(,"title":"a\u003cb\u0026c"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(document(c.def, c.form), c.document) << c.label;
}

TEST(ToolTest, OnlyTheResultTypeOfTheFormChangesAResult) {
  // The second field marks the result as an error, which is written as isError after the content.
  const ToolResult result{{TextItem{"text", "x"}}, true};
  EXPECT_EQ(document(result, ToolDocumentForm{.annotations = true, .title = true}),
            R"({"content":[{"type":"text","text":"x"}],"isError":true})");
  // resultType is placed ahead of the content, and the other two flags change nothing in a result.
  EXPECT_EQ(document(result, ToolDocumentForm{.annotations = true, .title = true, .resultType = true}),
            R"({"resultType":"complete","content":[{"type":"text","text":"x"}],"isError":true})");
}

TEST(ToolTest, ResultDocuments) {
  // isError is left out when it is not set, instead of being written as false.
  EXPECT_EQ(document(ToolResult{{TextItem{"text", "operation success 操作成功"}}}),
            R"({"content":[{"type":"text","text":"operation success 操作成功"}]})");
  EXPECT_EQ(document(ToolResult{{TextItem{"text", "a"}, TextItem{"text", "b&"}}, true}),
            R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b\u0026"}],"isError":true})");
  // The content array is written even when there are no items.
  EXPECT_EQ(document(ToolResult{}), R"({"content":[]})");
}

}  // namespace
}  // namespace orvik::mcp
