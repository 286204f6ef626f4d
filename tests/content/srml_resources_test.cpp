/*
 * Cross-checks the embedded SRML resources against the C++ tables and exercises the checks built
 * on them. The DTD is loaded with libxml2, and its element, child and attribute declarations are
 * compared with srml::Elements and StandardAttributes. The entity files are scanned with a regular
 * expression and compared with the html entity table. Further tests cover ValidateSrml's three
 * verdicts, which requests LocalDataFileFor maps to embedded files, and the URL and
 * presentation-value rules for attribute values.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>

#include <regex>
#include <set>
#include <string>

#include "content/dtd_validator.h"
#include "content/embedded_files.h"
#include "content/html_entities.h"
#include "content/srml_document.h"
#include "content/srml_tables.h"
#include "content/url_check.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

std::string Prologue() {
  return Utf16ToUtf8(SrmlPrologueLf());
}

std::string U8(std::u16string_view text) {
  return Utf16ToUtf8(text);
}

// Walks a libxml2 content-model tree. Element leaves add their name, as "prefix:name" when
// prefixed, and c1/c2 descend both sides of sequence and choice nodes. A set is used because only
// membership is compared, not order or repetition.
void CollectNames(const xmlElementContent* content, std::set<std::string>& names) {
  if (!content) return;
  if (content->type == XML_ELEMENT_CONTENT_ELEMENT) {
    std::string name = reinterpret_cast<const char*>(content->name);
    if (content->prefix) name = reinterpret_cast<const char*>(content->prefix) + (":" + name);
    names.insert(name);
  }
  CollectNames(content->c1, names);
  CollectNames(content->c2, names);
}

// The DTD declares exactly the tables' elements, children and attributes.
TEST(SrmlResourcesTest, DtdMatchesTheTables) {
  const EmbeddedFile* file = FindEmbeddedFile("srml.dtd");
  ASSERT_NE(file, nullptr);
  // Parse a document that names the DTD, so the entity sets load through the
  // library's loader too.
  const std::string document = Prologue() + "<sr-note/>";
  ASSERT_EQ(ValidateSrml(document), SrmlValidity::Valid);
  // XML_PARSE_DTDLOAD loads the external subset without validating, and XML_PARSE_NONET forbids
  // network fetches.
  xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "t.xml",
                                "UTF-8", XML_PARSE_DTDLOAD | XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(doc->extSubset, nullptr);
  xmlDtdPtr dtd = doc->extSubset;
  // Counting element declarations against the table size catches declarations the table lacks, and
  // the loop below catches the reverse.
  size_t declared = 0;
  for (xmlNodePtr node = dtd->children; node; node = node->next) {
    if (node->type == XML_ELEMENT_DECL) ++declared;
  }
  EXPECT_EQ(declared, srml::Elements().size());
  for (const srml::Element& element : srml::Elements()) {
    const std::string name = U8(element.name);
    SCOPED_TRACE(name);
    xmlElementPtr decl = xmlGetDtdElementDesc(dtd, reinterpret_cast<const xmlChar*>(name.c_str()));
    ASSERT_NE(decl, nullptr);
    // EMPTY in the DTD must coincide with the Empty kind in the table.
    EXPECT_EQ(decl->etype == XML_ELEMENT_TYPE_EMPTY, element.kind == srml::ElementKind::Empty);
    std::set<std::string> children, expected;
    CollectNames(decl->content, children);
    // An element without a model is expected to declare no child names.
    if (element.model) {
      for (std::u16string_view child : element.model->children) expected.insert(U8(child));
    }
    EXPECT_EQ(children, expected);
    std::set<std::string> attributes, expected_attributes;
    // libxml2 chains an element's attribute declarations through nexth. Names keep their prefix so
    // they match table names such as xml:space.
    for (xmlAttributePtr a = decl->attributes; a; a = a->nexth) {
      std::string attr = reinterpret_cast<const char*>(a->name);
      if (a->prefix) attr = reinterpret_cast<const char*>(a->prefix) + (":" + attr);
      attributes.insert(attr);
    }
    // Records the table attribute as expected, then looks up its declaration, splitting a prefixed
    // name at the colon for the qualified lookup. An ASSERT failure inside the lambda only returns
    // from the lambda, so checking goes on with the next attribute.
    auto expect = [&](const srml::Attribute& a) {
      expected_attributes.insert(U8(a.name));
      const std::string attr_name = U8(a.name);
      const size_t colon = attr_name.find(':');
      xmlAttributePtr decl_attr =
          colon == std::string::npos
              ? xmlGetDtdAttrDesc(dtd, decl->name,
                                  reinterpret_cast<const xmlChar*>(attr_name.c_str()))
              : xmlGetDtdQAttrDesc(
                    dtd, decl->name,
                    reinterpret_cast<const xmlChar*>(attr_name.c_str() + colon + 1),
                    reinterpret_cast<const xmlChar*>(attr_name.substr(0, colon).c_str()));
      ASSERT_NE(decl_attr, nullptr) << attr_name;
      // These arrays are indexed by the enum value's ordinal. The declaration order of DefaultKind
      // and AttrType must therefore match this order: Optional, Required, Default, Fixed, and
      // CData, NmToken, Enumeration.
      const xmlAttributeDefault kinds[] = {XML_ATTRIBUTE_IMPLIED, XML_ATTRIBUTE_REQUIRED,
                                           XML_ATTRIBUTE_NONE, XML_ATTRIBUTE_FIXED};
      EXPECT_EQ(decl_attr->def, kinds[static_cast<int>(a.default_kind)]) << attr_name;
      const xmlAttributeType types[] = {XML_ATTRIBUTE_CDATA, XML_ATTRIBUTE_NMTOKEN,
                                        XML_ATTRIBUTE_ENUMERATION};
      EXPECT_EQ(decl_attr->atype, types[static_cast<int>(a.type)]) << attr_name;
      // A default is compared only when the table gives one, and enumerated values are compared as
      // sets.
      if (!a.default_value.empty()) {
        ASSERT_NE(decl_attr->defaultValue, nullptr);
        EXPECT_EQ(reinterpret_cast<const char*>(decl_attr->defaultValue), U8(a.default_value));
      }
      std::set<std::string> values, expected_values;
      for (xmlEnumerationPtr v = decl_attr->tree; v; v = v->next) {
        values.insert(reinterpret_cast<const char*>(v->name));
      }
      for (std::u16string_view v : a.values) expected_values.insert(U8(v));
      EXPECT_EQ(values, expected_values) << attr_name;
    };
    for (const srml::Attribute& a : element.attributes) expect(a);
    // Elements flagged standard_set also take the shared attribute records, so those are expected
    // in their declarations too.
    if (element.standard_set) {
      for (const srml::Attribute& a : srml::StandardAttributes()) expect(a);
    }
    // Set equality also rejects DTD attributes that neither list declares.
    EXPECT_EQ(attributes, expected_attributes);
  }
  xmlFreeDoc(doc);
}

// The three entity files declare exactly the entity table, each in its set.
TEST(SrmlResourcesTest, EntityFilesMatchTheEntityTable) {
  // Matches declarations whose replacement is a decimal character reference. Group 1 is the name,
  // group 2 the optional extra "38;#" layer and group 3 the code point.
  const std::regex declaration(R"(<!ENTITY\s+(\w+)\s+"&#(38;#)?(\d+);">)");
  size_t total = 0;
  for (auto set : {html::EntitySet::Latin1, html::EntitySet::Symbol, html::EntitySet::Special}) {
    const EmbeddedFile* file = FindEmbeddedFile(U8(html::EntitySetFileName(set)));
    ASSERT_NE(file, nullptr);
    // The embedded data is read up to its terminating null character.
    const std::string text(file->data);
    for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) {
      const std::string name = (*it)[1];
      const html::Entity* entity = html::FindEntity(Utf8ToUtf16(name));
      ASSERT_NE(entity, nullptr) << name;
      EXPECT_EQ(entity->set, set) << name;
      EXPECT_EQ(static_cast<unsigned>(entity->character), std::stoul((*it)[3])) << name;
      // "<" and "&" must stay escaped inside the replacement text.
      EXPECT_EQ((*it)[2].matched, name == "lt" || name == "amp") << name;
      ++total;
    }
  }
  // Each matched declaration was found in the table, and their count must equal the table size.
  EXPECT_EQ(total, html::Entities().size());
  EXPECT_EQ(html::FindEntity(u"nbsp")->character, u'\u00A0');
  EXPECT_EQ(html::FindEntity(u"euro")->character, u'\u20AC');
  // Entity names are looked up case-sensitively.
  EXPECT_EQ(html::FindEntity(u"Nbsp"), nullptr);
}

TEST(SrmlResourcesTest, ValidationVerdicts) {
  const std::string prologue = Prologue();
  std::vector<DtdMessage> messages;
  // Entities from all three sets, together with SRML elements, give Valid and no messages.
  EXPECT_EQ(ValidateSrml(prologue + "<sr-note><p>caf&eacute; &euro; &alpha;<sr-todo/></p>"
                                    "<sr-media type=\"image/png\" hash=\"a\"/></sr-note>",
                         &messages),
            SrmlValidity::Valid);
  EXPECT_TRUE(messages.empty());
  // A div inside b and a bdo without its required dir make the document Invalid.
  EXPECT_EQ(
      ValidateSrml(prologue + "<sr-note><b><div>x</div></b><bdo>y</bdo></sr-note>", &messages),
      SrmlValidity::Invalid);
  ASSERT_FALSE(messages.empty());
  // Messages must be single-line.
  EXPECT_EQ(messages[0].text.find('\n'), std::string::npos);
  // Not well-formed: the reader's "valid" answer is not trusted.
  EXPECT_EQ(ValidateSrml(prologue + "<sr-note><p></sr-note>"), SrmlValidity::ReadError);
  // No DTD at all is not valid.
  EXPECT_EQ(ValidateSrml("<sr-note/>"), SrmlValidity::Invalid);
}

// Nothing but the library's own data files is ever loaded.
TEST(SrmlResourcesTest, LoaderRefusesEveryOtherRequest) {
  // Only the exact published URLs of embedded files map to a file name. The symbol entity set is
  // also found by its public identifier, whatever its system URL.
  EXPECT_EQ(LocalDataFileFor("https://xml.scrivora.com/pub/srml.dtd", nullptr), "srml.dtd");
  EXPECT_EQ(LocalDataFileFor("https://xml.scrivora.com/pub/xhtml-lat1.ent", nullptr),
            "xhtml-lat1.ent");
  EXPECT_EQ(LocalDataFileFor("file:///anything", "-//W3C//ENTITIES Symbols for XHTML//EN"),
            "xhtml-symbol.ent");
  // Local paths, bare file names, the http form of a known URL, unknown files under the same path
  // and other hosts all map to the empty string. A null system identifier does too.
  for (const char* url : {"file:///etc/passwd", "/etc/passwd", "srml.dtd", "xhtml-lat1.ent",
                          "http://xml.scrivora.com/pub/srml.dtd",
                          "https://xml.scrivora.com/pub/other.dtd", "http://127.0.0.1:9/x"}) {
    EXPECT_EQ(LocalDataFileFor(url, nullptr), "") << url;
  }
  EXPECT_EQ(LocalDataFileFor(nullptr, nullptr), "");

  const std::string prologue = Prologue();
  std::vector<DtdMessage> messages;
  // An external entity to a local file or an unknown DTD is never read.
  const std::string xxe =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE sr-note SYSTEM \"file:///etc/passwd\" "
      "[<!ENTITY x SYSTEM \"file:///etc/hostname\">]>\n<sr-note>&x;</sr-note>";
  // The document names an unmapped DTD and declares an external entity on a local file, and the
  // test requires only that the verdict is not Valid.
  EXPECT_NE(ValidateSrml(xxe, &messages), SrmlValidity::Valid);
  const std::string net =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE sr-note SYSTEM "
      "\"http://127.0.0.1:9/srml.dtd\">\n<sr-note/>";
  EXPECT_NE(ValidateSrml(net), SrmlValidity::Valid);
}

// Each case gives the attribute, base URL, raw value and expected kept value; a null kept value
// means SanitizeUrl must return false.
TEST(SrmlResourcesTest, AddressRules) {
  struct Case {
    const char* attribute;
    const char16_t* base;
    const char16_t* value;
    const char16_t* kept;  // null: left out
  };
  const Case cases[] = {
      {"href", u"", u"http://example.com/a b", u"http://example.com/a%20b"},
      {"href", u"", u"HTTPS://Example.com/", u"https://Example.com/"},
      {"href", u"", u"mailto:a@b.c", u"mailto:a@b.c"},
      {"href", u"", u"file:///c:/x", u"file:///c:/x"},
      {"src", u"", u"file:///c:/x", nullptr},
      {"src", u"", u"ftp://host/f", u"ftp://host/f"},
      {"href", u"", u"javascript:alert(1)", nullptr},
      {"href", u"", u"vbscript:x", nullptr},
      {"src", u"", u"data:image/png;base64,AA", nullptr},
      {"href", u"", u"java\tscript:x", nullptr},
      {"href", u"", u"relative.html", nullptr},
      {"href", u"http://h.org/d/p.html?q#f", u"o.html", u"http://h.org/d/o.html"},
      {"href", u"http://h.org/d/p.html", u"/root", u"http://h.org/root"},
      {"href", u"http://h.org/d/p.html", u"//other.org/x", u"http://other.org/x"},
      {"href", u"http://h.org/d/p.html?q", u"#top", u"http://h.org/d/p.html?q#top"},
      {"href", u"http://h.org", u"x", u"http://h.org/x"},
      {"href", u"http://h.org/", u"javascript:x", nullptr},
      {"href", u"", u"http://x/\"><script>", u"http://x/%22%3E%3Cscript%3E"},
  };
  // Spaces, quotes and angle brackets are percent-encoded, and the scheme is lower-cased while the
  // host keeps its case. file: is kept for href but not for src; script and data schemes, and a
  // tab inside a scheme, are refused. Relative values need a base. A path reference drops the
  // base's query and fragment, while a fragment-only reference keeps the query.
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.value));
    std::u16string kept;
    const bool ok = SanitizeUrl(Utf8ToUtf16(c.attribute), c.base, c.value, kept);
    EXPECT_EQ(ok, c.kept != nullptr);
    // The output is compared only when the call succeeded, so a wrong verdict is not reported
    // twice.
    if (c.kept && ok) {
      EXPECT_EQ(U8(kept), U8(c.kept));
    }
  }
  std::u16string kept;
  // A 3,009-character value is refused.
  EXPECT_FALSE(SanitizeUrl(u"href", u"", u"http://x/" + std::u16string(3000, u'a'), kept));

  // Colours take names or three-digit hex but not four digits, and a semicolon is refused. Width
  // takes percentages and decimal pixel lengths but not expressions, size may be negative, and alt
  // accepts any text.
  EXPECT_TRUE(IsValidPresentationValue(u"bgcolor", u"#FFF"));
  EXPECT_TRUE(IsValidPresentationValue(u"bgcolor", u"navy"));
  EXPECT_FALSE(IsValidPresentationValue(u"bgcolor", u"#FFFF"));
  EXPECT_FALSE(IsValidPresentationValue(u"color", u"red;x:y"));
  EXPECT_TRUE(IsValidPresentationValue(u"width", u"50%"));
  EXPECT_TRUE(IsValidPresentationValue(u"width", u"12.5px"));
  EXPECT_FALSE(IsValidPresentationValue(u"width", u"expression(1)"));
  EXPECT_TRUE(IsValidPresentationValue(u"size", u"-2"));
  EXPECT_TRUE(IsValidPresentationValue(u"alt", u"anything at all"));
}

}  // namespace
}  // namespace scrivora
