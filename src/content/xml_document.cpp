/*
 * Builds a CXMLDocument tree from the events of a CXMLTokenizer and ends each parse with one error
 * state. The loader keeps a stack of open elements: a start tag adds a child to the innermost one,
 * or becomes the root, and is pushed; a matching end tag pops. Text, comments, PIs and CDATA go
 * into the list Container picks. An attribute name creates an empty entry, and the value that
 * follows fills it through pending_value_. Each Parse clears the document, calls Begin and feeds
 * the tokenizer, and Conclude turns the loader's final state into at most one error.
 */
#include "content/xml_document.h"

#include <new>

#include "content/xml_stream.h"

namespace scrivora {
namespace {

// The indentation the writer produces: one LF followed only by tabs.
bool IsIndent(std::u16string_view text) {
  // "\n\t\t" and a lone "\n" count as indentation. "\n  ", or text without a leading LF, does not.
  if (text.empty() || text[0] != u'\n') return false;
  return text.find_first_not_of(u'\t', 1) == std::u16string_view::npos;
}

}  // namespace

void CXMLDocumentLoader::Begin(CXMLDocument& document) {
  // Resetting the stack and the pending value lets one loader serve several parses in turn. Begin
  // must come before any event, because every handler reaches document_.
  document_ = &document;
  pending_value_ = nullptr;
  open_.clear();
}

bool CXMLDocumentLoader::Error(int code, std::u16string_view text) {
  document_->SetError(code, text);
  return false;
}

XmlNodeList* CXMLDocumentLoader::Container() const {
  // Before the root exists, nodes go to the prolog. Once the root has closed, the null result
  // makes callers drop whatever follows.
  if (!open_.empty()) return &open_.back()->children;
  if (!document_->root) return &document_->prolog;
  return nullptr;
}

std::u16string CXMLDocumentLoader::OpenPath() const {
  // Open elements a then b give "/a /b", which becomes the text of the unclosed-element error.
  std::u16string path;
  for (const CXMLElement* element : open_) {
    if (!path.empty()) path.push_back(u' ');
    path.push_back(u'/');
    path += element->name;
  }
  return path;
}

bool CXMLDocumentLoader::OnStartTag(CXMLTokenizer& tokenizer) {
  const std::u16string_view name = tokenizer.Token();
  pending_value_ = nullptr;
  // With LoadRootOnly, any element inside the root is a nesting error. A second top-level element
  // after the root has closed is always a structure error.
  if (!open_.empty() && (flags_ & LoadRootOnly)) return Error(XmlErrNesting, name);
  if (open_.empty() && document_->root) return Error(XmlErrStructure, name);
  try {
    auto element = std::make_unique<CXMLElement>(std::u16string(name));
    CXMLElement* raw = element.get();
    if (open_.empty()) {
      document_->root = std::move(element);
    } else {
      open_.back()->Append(std::move(element));
    }
    open_.push_back(raw);
  } catch (const std::bad_alloc&) {
    return Error(XmlErrNoMemory, name);
  }
  return true;
}

bool CXMLDocumentLoader::OnEndTag(CXMLTokenizer& tokenizer) {
  const std::u16string_view name = tokenizer.Token();
  pending_value_ = nullptr;
  if (!open_.empty() && open_.back()->name == name) {
    open_.pop_back();
    return true;
  }
  // A mismatched end tag records a structure error and pops nothing. LoadLenientEnd only lets the
  // parse go on, and since SetError keeps the first error, Conclude still fails with this one.
  Error(XmlErrStructure, name);
  return (flags_ & LoadLenientEnd) != 0;
}

bool CXMLDocumentLoader::OnAttrName(CXMLTokenizer& tokenizer) {
  const std::u16string_view name = tokenizer.Token();
  if (open_.empty()) return Error(XmlErrStructure, name);
  auto [it, added] = open_.back()->attributes.try_emplace(std::u16string(name));
  if (!added) return Error(XmlErrDupAttr, name);
  pending_value_ = &it->second;
  return true;
}

bool CXMLDocumentLoader::OnAttrValue(CXMLTokenizer& tokenizer) {
  // Clearing the pointer lets each name take exactly one value; a second value, or one after a tag
  // event, is dropped.
  if (pending_value_) pending_value_->assign(tokenizer.Token());
  pending_value_ = nullptr;
  return true;
}

bool CXMLDocumentLoader::OnText(CXMLTokenizer& tokenizer) {
  const std::u16string_view text = tokenizer.Token();
  if ((flags_ & LoadSkipIndent) && IsIndent(text)) return true;
  return AddText(text);
}

// The tokenizer reads the name and `;` of a reference it cannot resolve
// again as text; adding the `&` (and `#`) keeps the reference as written
// instead of turning `&copy;` into "copy;".
bool CXMLDocumentLoader::OnUnknownEntity(CXMLTokenizer&) {
  return AddText(u"&");
}
bool CXMLDocumentLoader::OnBadCharRef(CXMLTokenizer&) {
  return AddText(u"&#");
}

bool CXMLDocumentLoader::AddText(std::u16string_view text) {
  XmlNodeList* container = Container();
  // Nothing to add for an empty run (the one after a document type
  // declaration) or for text after the root.
  if (!container || text.empty()) return true;
  try {
    // Adjacent runs, such as text split by the "&" an unknown entity adds, merge into one content
    // node.
    if (!container->empty() && container->back()->IsContent()) {
      static_cast<CXMLContent&>(*container->back()).text += text;
    } else {
      container->push_back(std::make_unique<CXMLContent>(std::u16string(text)));
    }
  } catch (const std::bad_alloc&) {
    return Error(XmlErrNoMemory,
                 open_.empty() ? u"root text" : std::u16string_view(open_.back()->name));
  }
  return true;
}

bool CXMLDocumentLoader::AddNode(std::unique_ptr<CXMLNode> node) {
  // After the root has closed, Container is null and the node is dropped without an error.
  if (XmlNodeList* container = Container()) container->push_back(std::move(node));
  return true;
}

bool CXMLDocumentLoader::OnComment(CXMLTokenizer& tokenizer) {
  if (flags_ & LoadNoComments) return true;
  try {
    return AddNode(std::make_unique<CXMLComment>(std::u16string(tokenizer.Token())));
  } catch (const std::bad_alloc&) {
    return Error(XmlErrNoMemory, u"root comment");
  }
}

bool CXMLDocumentLoader::OnPITarget(CXMLTokenizer& tokenizer) {
  if (flags_ & LoadNoPI) return true;
  try {
    return AddNode(std::make_unique<CXMLPInstr>(std::u16string(tokenizer.Token())));
  } catch (const std::bad_alloc&) {
    return Error(XmlErrNoMemory, u"root PInstr");
  }
}

bool CXMLDocumentLoader::OnPIData(CXMLTokenizer& tokenizer) {
  if (flags_ & LoadNoPI) return true;
  XmlNodeList* container = Container();
  if (!container) return true;
  // PI data belongs to the PI node OnPITarget has just added. If that node is not last, the loader
  // stops without setting an error, and Conclude reports the stop as a syntax error.
  if (container->empty() || !container->back()->IsPInstr()) return false;
  static_cast<CXMLPInstr&>(*container->back()).data.assign(tokenizer.Token());
  return true;
}

bool CXMLDocumentLoader::OnCData(CXMLTokenizer& tokenizer) {
  if (flags_ & LoadNoCData) return true;
  try {
    return AddNode(std::make_unique<CXMLCData>(std::u16string(tokenizer.Token())));
  } catch (const std::bad_alloc&) {
    return Error(XmlErrNoMemory, u"root CDATA");
  }
}

bool CXMLDocumentLoader::OnNewLine(CXMLTokenizer&) {
  ++document_->line;
  return true;
}

CXMLDocument::~CXMLDocument() {
  Clear();
}

void CXMLDocument::Clear() {
  DestroyNodes(prolog);
  root.reset();
  error = XmlErrNone;
  error_text.clear();
  line = 1;
}

void CXMLDocument::SetError(int code, std::u16string_view text) {
  // Only the first error is kept, so later messages from the same parse never hide its cause.
  if (error != XmlErrNone) return;
  error = code;
  error_text.assign(text);
}

bool CXMLDocument::Conclude(const CXMLDocumentLoader& loader, const CXMLTokenizer& tokenizer,
                            std::u16string_view syntax_text) {
  // A sink that stopped without saying why is reported like a syntax error,
  // so a cut-short parse never passes for a complete one.
  if (tokenizer.Failed()) SetError(XmlErrSyntax, syntax_text);
  if (!root) {
    SetError(XmlErrStructure, u"no root element");
  } else if (!loader.OpenElements().empty()) {
    SetError(XmlErrUnclosed, loader.OpenPath());
  }
  return error == XmlErrNone;
}

bool CXMLDocument::Parse(std::u16string_view text, uint32_t flags, CXMLDocumentLoader* loader) {
  Clear();
  // A loader passed by the caller replaces the local one, along with its own flags; `flags` reach
  // only the local loader.
  CXMLDocumentLoader own(flags);
  CXMLDocumentLoader& sink = loader ? *loader : own;
  sink.Begin(*this);
  CXMLTokenizer tokenizer(&sink);
  tokenizer.Feed(text);
  return Conclude(sink, tokenizer, tokenizer.Token());
}

bool CXMLDocument::ParseUtf8(std::string_view bytes, uint32_t flags, CXMLDocumentLoader* loader) {
  Clear();
  CXMLDocumentLoader own(flags);
  CXMLDocumentLoader& sink = loader ? *loader : own;
  sink.Begin(*this);
  CXMLTokenizer tokenizer(&sink);
  tokenizer.FeedUtf8(bytes.data(), bytes.size());
  if (tokenizer.EncodingFailed()) SetError(XmlErrEncoding, tokenizer.Token());
  return Conclude(sink, tokenizer, tokenizer.Token());
}

bool CXMLDocument::Parse(IXMLStream& stream, CXMLDocumentLoader* loader) {
  Clear();
  // A stream parse skips the writer's indentation unless the caller passes its own loader.
  CXMLDocumentLoader own(LoadSkipIndent);
  CXMLDocumentLoader& sink = loader ? *loader : own;
  sink.Begin(*this);
  CXMLTokenizer tokenizer(&sink);
  const XmlStreamResult result = FeedXmlStream(stream, tokenizer);
  if (result.error != XmlErrNone) SetError(result.error, result.text);
  // The syntax message shows the last unit read and the current token, in the form '<unit>' --
  // "<token>".
  std::u16string syntax_text = u"'";
  syntax_text.push_back(tokenizer.LastUnit());
  syntax_text += u"' -- \"";
  syntax_text += tokenizer.Token();
  syntax_text.push_back(u'"');
  return Conclude(sink, tokenizer, syntax_text);
}

bool CXMLDocument::Write(std::u16string& out, uint32_t flags) const {
  // The line-start state passes from node to node: each Write returns it, and the next node
  // receives it as WriteLineStart. So only the first node sees the caller's own flag.
  bool line_start = (flags & WriteLineStart) != 0;
  const uint32_t base = flags & ~static_cast<uint32_t>(WriteLineStart);
  for (const auto& node : prolog) {
    line_start = node->Write(out, base | (line_start ? WriteLineStart : 0u), 0);
  }
  if (root) line_start = root->Write(out, base | (line_start ? WriteLineStart : 0u), 0);
  return line_start;
}

}  // namespace scrivora
