#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scrivora {

// Write flags of CXMLNode::Write.
enum XmlWriteFlags : uint32_t {
  WriteIndent = 0x1,     // line breaks after nodes, one tab per depth level
  WriteNewLines = 0x2,   // line breaks after nodes, no indentation
  WriteApos = 0x4,       // attribute values in apostrophes
  WriteLineStart = 0x8,  // internal: the output ends with a line break we wrote
  WriteNoComments = 0x10,
  WriteNoPI = 0x20,
  WriteNoCData = 0x40,
};

class CXMLElement;

// A node of the XML tree. Nodes are owned by their parent element (or by a
// document's prolog) through std::unique_ptr. Not thread-safe; a tree may be
// read from several threads while nobody changes it.
class CXMLNode {
 public:
  virtual ~CXMLNode() = default;
  virtual bool IsElement() const { return false; }
  virtual bool IsContent() const { return false; }
  virtual bool IsComment() const { return false; }
  virtual bool IsPInstr() const { return false; }
  virtual bool IsCData() const { return false; }
  // A deep copy, owned by the caller.
  virtual std::unique_ptr<CXMLNode> Clone() const = 0;
  // Appends the node's text to `out`; true when that text ended with a line
  // break (see XmlWriteFlags). Depth is the nesting level for indentation.
  virtual bool Write(std::u16string& out, uint32_t flags, int depth) const = 0;

 protected:
  CXMLNode() = default;
  CXMLNode(const CXMLNode&) = default;
  CXMLNode& operator=(const CXMLNode&) = default;
};

using XmlNodeList = std::vector<std::unique_ptr<CXMLNode>>;

// Text between markup.
class CXMLContent final : public CXMLNode {
 public:
  explicit CXMLContent(std::u16string text = {}) : text(std::move(text)) {}
  bool IsContent() const override { return true; }
  std::unique_ptr<CXMLNode> Clone() const override;
  bool Write(std::u16string& out, uint32_t flags, int depth) const override;

  std::u16string text;
};

// A comment, without its `<!--` and `-->`.
class CXMLComment final : public CXMLNode {
 public:
  explicit CXMLComment(std::u16string text = {}) : text(std::move(text)) {}
  bool IsComment() const override { return true; }
  std::unique_ptr<CXMLNode> Clone() const override;
  bool Write(std::u16string& out, uint32_t flags, int depth) const override;

  std::u16string text;
};

// A processing instruction: target and data (the XML declaration is one).
class CXMLPInstr final : public CXMLNode {
 public:
  explicit CXMLPInstr(std::u16string target = {}, std::u16string data = {})
      : target(std::move(target)), data(std::move(data)) {}
  bool IsPInstr() const override { return true; }
  std::unique_ptr<CXMLNode> Clone() const override;
  bool Write(std::u16string& out, uint32_t flags, int depth) const override;

  std::u16string target;
  std::u16string data;
};

// A CDATA section's text.
class CXMLCData final : public CXMLNode {
 public:
  explicit CXMLCData(std::u16string text = {}) : text(std::move(text)) {}
  bool IsCData() const override { return true; }
  std::unique_ptr<CXMLNode> Clone() const override;
  bool Write(std::u16string& out, uint32_t flags, int depth) const override;

  std::u16string text;
};

// An element: name, attributes ordered by ordinal UTF-16 name comparison, and
// owned children. Destruction, Clone, Write and the deep text collection walk
// the tree with explicit stacks, so nesting depth is bounded only by memory.
class CXMLElement final : public CXMLNode {
 public:
  using Attributes = std::map<std::u16string, std::u16string, std::less<>>;

  explicit CXMLElement(std::u16string name = {}) : name(std::move(name)) {}
  ~CXMLElement() override;
  CXMLElement(const CXMLElement&) = delete;
  CXMLElement& operator=(const CXMLElement&) = delete;

  bool IsElement() const override { return true; }
  std::unique_ptr<CXMLNode> Clone() const override;
  bool Write(std::u16string& out, uint32_t flags, int depth) const override;

  // Takes ownership of `child` and returns it.
  CXMLNode* Append(std::unique_ptr<CXMLNode> child);
  // Makes a node of type T in place, appends it and returns it.
  template <typename T, typename... Args>
  T* AppendNew(Args&&... args) {
    return static_cast<T*>(Append(std::make_unique<T>(std::forward<Args>(args)...)));
  }

  // The n-th (from 0) child element named `name`, or null.
  CXMLElement* ChildElement(std::u16string_view name, size_t n = 0) const;
  // The n-th (from 0) text child, or null.
  CXMLContent* TextChild(size_t n = 0) const;

  // The value of an attribute, or null when absent.
  const std::u16string* GetAttribute(std::u16string_view attr) const;
  // Adds the attribute unless the name is present; returns the new value's
  // slot, or null when the name was already there (nothing is changed).
  std::u16string* AddAttributeIfAbsent(std::u16string_view attr, std::u16string_view value);
  // A non-empty value replaces or adds; an empty value erases. False when
  // nothing changed (equal value, or erasing an absent attribute).
  bool SetAttribute(std::u16string_view attr, std::u16string_view value);
  // False when the attribute was absent.
  bool EraseAttribute(std::u16string_view attr);

  // The concatenated text children in order; with `deep`, child elements'
  // text joins in document order.
  std::u16string CollectText(bool deep) const;
  // The same over CDATA children.
  std::u16string CollectCData(bool deep) const;

  // For each name in list order, takes out every child element of that name
  // and appends it at the end (only with two children or more).
  void MoveChildrenLast(std::span<const std::u16string_view> names);

  std::u16string name;
  Attributes attributes;
  XmlNodeList children;
};

// Destroys a list of nodes without recursion (deep trees must not exhaust
// the stack).
void DestroyNodes(XmlNodeList& nodes);

// Helpers of the writer, shared with callers that write by hand.
namespace xml {
// Appends an attribute value or text with the entity characters replaced and
// every unit that is not an XML character written as `&#x..;`.
void AppendEscaped(std::u16string& out, std::u16string_view text);
// Removes the line break that ends the output (all of it when two units or
// fewer are left).
void RemoveTrailingLineBreak(std::u16string& out);
}  // namespace xml

}  // namespace scrivora
