/*
 * Builds, copies, queries and writes the XML node tree whose types the DOM header declares. Write
 * walks an element's subtree with an explicit stack of frames and hands each non-element child to
 * that child's own Write. A line_start flag (WriteLineStart) travels through these calls: a node
 * that breaks lines ends with CR LF and returns true, and the next text or CDATA node pulls that
 * break back so it sits directly against the markup before it. Destruction, Clone and text
 * collection also use explicit stacks, so deep nesting never recurses.
 */
#include "content/xml_dom.h"

#include <utility>

#include "content/xml_chars.h"

namespace scrivora {
namespace {

constexpr std::u16string_view kLineBreak = u"\r\n";

bool BreaksLines(uint32_t flags) {
  return (flags & (WriteIndent | WriteNewLines)) != 0;
}

// Tabs are written only right after a line break this writer produced (WriteLineStart), so
// indentation never lands in the middle of text.
void Indent(std::u16string& out, uint32_t flags, int depth) {
  if ((flags & WriteIndent) && (flags & WriteLineStart) && depth > 0) {
    out.append(static_cast<size_t>(depth), u'\t');
  }
}

// Ends a node that breaks lines: CR LF and true, else false.
bool EndNode(std::u16string& out, uint32_t flags) {
  if (!BreaksLines(flags)) return false;
  out += kLineBreak;
  return true;
}

// Appends `text` with every occurrence of `from` (two units) written as `to`.
void AppendReplaced(std::u16string& out, std::u16string_view text, std::u16string_view from,
                    std::u16string_view to) {
  // Matching resumes after each replacement, so matches never overlap: "a---b" with "--" written
  // as ".." becomes "a..-b".
  size_t start = 0;
  for (size_t pos; (pos = text.find(from, start)) != std::u16string_view::npos;) {
    out.append(text.substr(start, pos - start));
    out.append(to);
    start = pos + from.size();
  }
  out.append(text.substr(start));
}

// Leading zero digits are skipped, but the last digit (shift 0) is always written, so 0x0A gives
// "&#xa;" and 0 gives "&#x0;".
void AppendHexRef(std::u16string& out, char16_t c) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  out += u"&#x";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned digit = (c >> shift) & 0xF;
    if (!digit && !started && shift) continue;
    started = true;
    out.push_back(kDigits[digit]);
  }
  out.push_back(u';');
}

void AppendStartTag(std::u16string& out, const CXMLElement& e, uint32_t flags) {
  // Either quote character works here, because AppendEscaped turns both ' and " into entities.
  const char16_t quote = (flags & WriteApos) ? u'\'' : u'"';
  out.push_back(u'<');
  out += e.name;
  for (const auto& [attr, value] : e.attributes) {
    out.push_back(u' ');
    out += attr;
    out.push_back(u'=');
    out.push_back(quote);
    // Leading and trailing XML whitespace of each value is dropped on output; the stored value
    // keeps it.
    std::u16string_view v = value;
    while (!v.empty() && xml::IsXmlSpace(v.front())) v.remove_prefix(1);
    while (!v.empty() && xml::IsXmlSpace(v.back())) v.remove_suffix(1);
    xml::AppendEscaped(out, v);
    out.push_back(quote);
  }
}

// Each stack entry pairs an element with the index of its next child to visit. A child element is
// pushed and finished before its later siblings, which gives document order.
template <typename Node>
void CollectFrom(const CXMLElement& top, bool deep, std::u16string& out) {
  std::vector<std::pair<const CXMLElement*, size_t>> stack{{&top, 0}};
  while (!stack.empty()) {
    auto& [element, next] = stack.back();
    if (next == element->children.size()) {
      stack.pop_back();
      continue;
    }
    const CXMLNode* child = element->children[next++].get();
    // Only children of the exact node type add text; other nodes, such as comments, contribute
    // nothing.
    if (const auto* node = dynamic_cast<const Node*>(child)) {
      out += node->text;
    } else if (deep && child->IsElement()) {
      stack.emplace_back(static_cast<const CXMLElement*>(child), 0);
    }
  }
}

}  // namespace

namespace xml {

// Entity characters are looked up in kPredefinedEntities. Units that are not XML characters become
// hex references, except a high surrogate that is directly followed by a low one.
void AppendEscaped(std::u16string& out, std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // Below 0x80 the five markup characters are replaced; at or above 0x80, only 0xA0 goes to the
    // entity table.
    if (c >= 0x80 ? c == 0xA0 : (c == u'&' || c == u'<' || c == u'>' || c == u'\'' || c == u'"')) {
      for (const PredefinedEntity& e : kPredefinedEntities) {
        if (e.character != c) continue;
        out.push_back(u'&');
        out += e.name;
        out.push_back(u';');
        break;
      }
    } else if (IsXmlChar(c)) {
      out.push_back(c);
    } else if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      out.push_back(c);
      out.push_back(text[++i]);
    } else {
      AppendHexRef(out, c);
    }
  }
}

void RemoveTrailingLineBreak(std::u16string& out) {
  if (out.size() <= 2) {
    out.clear();
  } else if (std::u16string_view(out).ends_with(kLineBreak)) {
    out.resize(out.size() - 2);
  }
}

}  // namespace xml

void DestroyNodes(XmlNodeList& nodes) {
  // The whole list moves into a local work list. Each element's children are moved onto that list
  // before the element is freed, so ~CXMLElement always finds its children already empty and never
  // recurses.
  XmlNodeList pending = std::move(nodes);
  nodes.clear();
  while (!pending.empty()) {
    std::unique_ptr<CXMLNode> node = std::move(pending.back());
    pending.pop_back();
    if (!node || !node->IsElement()) continue;
    auto& children = static_cast<CXMLElement&>(*node).children;
    for (auto& child : children) pending.push_back(std::move(child));
    children.clear();
  }
}

std::unique_ptr<CXMLNode> CXMLContent::Clone() const {
  return std::make_unique<CXMLContent>(text);
}
std::unique_ptr<CXMLNode> CXMLComment::Clone() const {
  return std::make_unique<CXMLComment>(text);
}
std::unique_ptr<CXMLNode> CXMLCData::Clone() const {
  return std::make_unique<CXMLCData>(text);
}
std::unique_ptr<CXMLNode> CXMLPInstr::Clone() const {
  return std::make_unique<CXMLPInstr>(target, data);
}

// When the output ends with the writer's own line break, that break is removed first, so text
// follows the markup directly. Writing <a>text</a> with WriteIndent gives "<a>text</a>" plus CR
// LF. The false return means no line break follows the text.
bool CXMLContent::Write(std::u16string& out, uint32_t flags, int) const {
  if (flags & WriteLineStart) xml::RemoveTrailingLineBreak(out);
  xml::AppendEscaped(out, text);
  return false;
}

bool CXMLComment::Write(std::u16string& out, uint32_t flags, int depth) const {
  // A skipped comment returns the incoming line_start, so the caller's state does not change.
  if (flags & WriteNoComments) return (flags & WriteLineStart) != 0;
  Indent(out, flags, depth);
  out += u"<!--";
  // "--" cannot appear inside a comment, so each pair is written as "..".
  AppendReplaced(out, text, u"--", u"..");
  out += u"-->";
  return EndNode(out, flags);
}

bool CXMLPInstr::Write(std::u16string& out, uint32_t flags, int depth) const {
  if (flags & WriteNoPI) return (flags & WriteLineStart) != 0;
  Indent(out, flags, depth);
  out += u"<?";
  out += target;
  out.push_back(u' ');
  // The target is always followed by a space, even when data is empty; any "?>" in the data
  // becomes "..", so the data cannot close the instruction early.
  AppendReplaced(out, data, u"?>", u"..");
  out += u"?>";
  return EndNode(out, flags);
}

bool CXMLCData::Write(std::u16string& out, uint32_t flags, int) const {
  // The line break is pulled back before WriteNoCData is checked, so a skipped section still
  // removes it.
  if (flags & WriteLineStart) xml::RemoveTrailingLineBreak(out);
  if (flags & WriteNoCData) return false;
  out += u"<![CDATA[";
  // Each "]]>" in the text is written as "]]&gt;", so the text cannot end the section early.
  AppendReplaced(out, text, u"]]>", u"]]&gt;");
  out += u"]]>";
  return false;
}

CXMLElement::~CXMLElement() {
  if (!children.empty()) DestroyNodes(children);
}

std::unique_ptr<CXMLNode> CXMLElement::Clone() const {
  auto copy = std::make_unique<CXMLElement>(name);
  copy->attributes = attributes;
  // Child elements are first copied with only their name and attributes, then pushed so that their
  // children are filled in later. Other nodes use their own Clone. Child order is kept because
  // each copy is appended in the loop's order.
  std::vector<std::pair<const CXMLElement*, CXMLElement*>> stack{{this, copy.get()}};
  while (!stack.empty()) {
    const auto [from, to] = stack.back();
    stack.pop_back();
    to->children.reserve(from->children.size());
    for (const auto& child : from->children) {
      if (!child->IsElement()) {
        to->children.push_back(child->Clone());
        continue;
      }
      const auto& source = static_cast<const CXMLElement&>(*child);
      auto element = std::make_unique<CXMLElement>(source.name);
      element->attributes = source.attributes;
      stack.emplace_back(&source, element.get());
      to->children.push_back(std::move(element));
    }
  }
  return copy;
}

// Writes the subtree with an explicit stack of open elements. `line_start`
// mirrors WriteLineStart: whether the output ends with our line break.
bool CXMLElement::Write(std::u16string& out, uint32_t flags, int depth) const {
  struct Frame {
    const CXMLElement* element;
    size_t next;
    int depth;
  };
  // with() rebuilds the flags for each call, setting WriteLineStart from the current line_start;
  // all other caller flags pass through unchanged.
  const uint32_t base = flags & ~static_cast<uint32_t>(WriteLineStart);
  auto with = [base](bool line_start) { return base | (line_start ? WriteLineStart : 0u); };
  bool line_start = (flags & WriteLineStart) != 0;
  std::vector<Frame> stack;

  // Writes a start tag; an element with children stays open on the stack.
  auto open = [&](const CXMLElement& e, int d) {
    // An empty element is written as "<x/>" and never enters the stack; an element with children
    // stays open until its end tag.
    Indent(out, with(line_start), d);
    AppendStartTag(out, e, flags);
    if (e.children.empty()) {
      out += u"/>";
      line_start = EndNode(out, flags);
      return;
    }
    out.push_back(u'>');
    line_start = EndNode(out, flags);
    stack.push_back({&e, 0, d});
  };

  open(*this, depth);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.element->children.size()) {
      const CXMLNode& child = *top.element->children[top.next++];
      const int child_depth = top.depth + 1;
      if (child.IsElement()) {
        open(static_cast<const CXMLElement&>(child), child_depth);
      } else {
        // The child's return value becomes line_start, which decides whether the next tag is
        // indented.
        line_start = child.Write(out, with(line_start), child_depth);
      }
      continue;
    }
    // All children are done, so the end tag is written at the element's own depth.
    Indent(out, with(line_start), top.depth);
    out += u"</";
    out += top.element->name;
    out.push_back(u'>');
    line_start = EndNode(out, flags);
    stack.pop_back();
  }
  return line_start;
}

CXMLNode* CXMLElement::Append(std::unique_ptr<CXMLNode> child) {
  children.push_back(std::move(child));
  return children.back().get();
}

CXMLElement* CXMLElement::ChildElement(std::u16string_view child_name, size_t n) const {
  for (const auto& child : children) {
    if (!child->IsElement()) continue;
    auto* element = static_cast<CXMLElement*>(child.get());
    // The post-decrement counts matches. With n = 1, the first match only lowers n to 0, and the
    // second match is returned.
    if (element->name == child_name && n-- == 0) return element;
  }
  return nullptr;
}

CXMLContent* CXMLElement::TextChild(size_t n) const {
  for (const auto& child : children) {
    if (child->IsContent() && n-- == 0) return static_cast<CXMLContent*>(child.get());
  }
  return nullptr;
}

const std::u16string* CXMLElement::GetAttribute(std::u16string_view attr) const {
  const auto it = attributes.find(attr);
  return it == attributes.end() ? nullptr : &it->second;
}

std::u16string* CXMLElement::AddAttributeIfAbsent(std::u16string_view attr,
                                                  std::u16string_view value) {
  if (attributes.find(attr) != attributes.end()) return nullptr;
  return &attributes.emplace(std::u16string(attr), std::u16string(value)).first->second;
}

bool CXMLElement::SetAttribute(std::u16string_view attr, std::u16string_view value) {
  // An empty value means removal, so an attribute can never hold an empty string through this
  // call.
  if (value.empty()) return EraseAttribute(attr);
  const auto it = attributes.find(attr);
  if (it == attributes.end()) {
    attributes.emplace(std::u16string(attr), std::u16string(value));
    return true;
  }
  if (it->second == value) return false;
  it->second.assign(value);
  return true;
}

bool CXMLElement::EraseAttribute(std::u16string_view attr) {
  const auto it = attributes.find(attr);
  if (it == attributes.end()) return false;
  attributes.erase(it);
  return true;
}

std::u16string CXMLElement::CollectText(bool deep) const {
  std::u16string out;
  CollectFrom<CXMLContent>(*this, deep, out);
  return out;
}

std::u16string CXMLElement::CollectCData(bool deep) const {
  std::u16string out;
  CollectFrom<CXMLCData>(*this, deep, out);
  return out;
}

void CXMLElement::MoveChildrenLast(std::span<const std::u16string_view> names) {
  if (children.size() < 2) return;
  // Each pass is stable. Children [x, b, y, b] with names {b} become [x, y, b, b]. With names {a,
  // b}, the b elements end up after the a elements, because the later pass runs last.
  for (const std::u16string_view wanted : names) {
    XmlNodeList kept;
    XmlNodeList moved;
    kept.reserve(children.size());
    for (auto& child : children) {
      const bool match =
          child->IsElement() && static_cast<const CXMLElement&>(*child).name == wanted;
      (match ? moved : kept).push_back(std::move(child));
    }
    // Every child went to one list or the other, so the list is rebuilt
    // even when no child matched.
    for (auto& child : moved) kept.push_back(std::move(child));
    children = std::move(kept);
  }
}

}  // namespace scrivora
