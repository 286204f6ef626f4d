#include "store/note_content.h"

#include <array>
#include <utility>
#include <vector>

#include "content/srml_document.h"
#include "content/xml_chars.h"
#include "runtime/error_code.h"
#include "runtime/ink.h"
#include "runtime/text.h"
#include "store/item_kinds.h"
#include "store/notes.h"
#include "store/rw_lock.h"
#include "store/stages/limits.h"
#include "store/stages/resource_data.h"

namespace scrivora {
namespace {

// What a title too long is cut to before "..." is appended.
constexpr size_t kTitleCut = 252;

// The sources the hint bits name, first match wins.
constexpr std::array<std::pair<uint32_t, std::u16string_view>, 6> kSourceHints = {{
    {0x02, u"app.ms.word"},
    {0x04, u"mail.clip"},
    {0x10, u"app.ms.excel"},
    {0x01, u"web.clip"},
    {0x08, u"app.ms.powerpoint"},
    {0x40, u"mail.clip"},
}};

bool IsBlank(std::u16string_view text) {
  for (char16_t c : text) {
    if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') return false;
  }
  return true;
}

// Appends `part` to `text`, preceded by one space when `text` is not empty.
void AppendSpaced(std::u16string& text, std::u16string_view part) {
  if (!text.empty()) text += u' ';
  text += part;
}

// The note's first content attribute in attribute order, or null.
const CAttr* FirstContent(const CTran& tran, const CItem& note) {
  const uint32_t content_aid = AidOf(tran, Wk::CONTENT);
  for (const auto& attr : note.attrs()) {
    if (attr->aid() == content_aid && attr->type() == AttrType::TEXT) return attr.get();
  }
  return nullptr;
}

std::string_view TextOf(const CItem& item, uint32_t aid) {
  const CAttr* attr = item.Find(aid, kTextAfl);
  return attr ? attr->GetTextUtf8() : std::string_view();
}

// The resource's bytes: from the unit of work when it holds them as a value,
// else wherever the store keeps them.
bool ResourceBytes(CTran& tran, const CItem& resource, std::vector<uint8_t>& bytes) {
  if (const CAttr* data = resource.Find(AidOf(tran, Wk::RESOURCE_DATA), kBlobAfl)) {
    const auto value = data->bytes();
    bytes.assign(value.begin(), value.end());
    return true;
  }
  return GetResourceData(tran.database(), resource.uid(), bytes);
}

// The resources whose text an index-mode note text takes in: the note's, then
// each one's alternatives.
std::vector<uint32_t> AttachmentsOf(CTran& tran, const CItem& note) {
  const uint32_t resource_aid = AidOf(tran, Wk::RESOURCE);
  const uint32_t alt_aid = AidOf(tran, Wk::ALT_RESOURCE);
  std::vector<uint32_t> list = LinkTargets(note, resource_aid, kListSide);
  const size_t direct = list.size();
  for (size_t i = 0; i < direct; ++i) {
    const CItem* resource = tran.GetItem(list[i]);
    if (!resource) continue;
    for (uint32_t alt : LinkTargets(*resource, alt_aid, kListSide)) list.push_back(alt);
  }
  return list;
}

void AppendAttachmentText(CTran& tran, const CItem& note, std::u16string& text) {
  const uint32_t type_aid = AidOf(tran, Wk::RESOURCE_DATA_TYPE);
  for (uint32_t uid : AttachmentsOf(tran, note)) {
    CItem* resource = tran.GetItem(uid);
    if (!resource) continue;
    const CAttr* type = resource->Find(type_aid, kTextAfl);
    if (!type) continue;
    const std::string_view mime = type->GetTextUtf8();
    if (mime.starts_with("image/")) {
      text += u"\r\n";
      std::string recognition;
      if (GetRecognition(tran, *resource, 0, recognition)) {
        AppendRecognitionWords(recognition, text);
      }
    } else if (mime == "application/pdf") {
      text += u"\r\n";
      std::vector<uint8_t> bytes;
      if (ResourceBytes(tran, *resource, bytes)) AppendPdfText(bytes, text);
    }
  }
}

// Collects UTF-16 text from the ink component.
SRInkTextSink TextSink(std::u16string& out) {
  return {&out, [](void* context, const char16_t* text, size_t length) {
            if (text && length) static_cast<std::u16string*>(context)->append(text, length);
          }};
}

// The text of an ink note: what the ink component recognises in its first
// resource, else (or also, in index mode) the text of its recognition data.
std::u16string InkText(CTran& tran, const CItem& note, TextMode mode, IInkComponent& ink) {
  std::u16string text;
  const std::vector<uint32_t> resources = LinkTargets(note, AidOf(tran, Wk::RESOURCE), kListSide);
  if (resources.empty()) return text;
  CItem* resource = tran.GetItem(resources.front());
  if (!resource) return text;

  std::vector<uint8_t> bytes;
  if (ResourceBytes(tran, *resource, bytes)) {
    struct Reader {
      const std::vector<uint8_t>& bytes;
      size_t at = 0;
    } reader{bytes};
    const SRInkReadStream stream{&reader, [](void* context, void* buffer, size_t size) {
                                   auto& r = *static_cast<Reader*>(context);
                                   const size_t count = std::min(size, r.bytes.size() - r.at);
                                   std::copy_n(r.bytes.data() + r.at, count,
                                               static_cast<uint8_t*>(buffer));
                                   r.at += count;
                                   return count;
                                 }};
    int bands = 0;
    std::u16string markup;
    if (SRInkHTMLExporter* exporter = ink.SRInkHTMLExporterCreate(stream, 0, 0, &bands)) {
      // A zero result means the ink is empty: what the sink got is no text.
      if (ink.SRInkHTMLExporterGetRecoContent(exporter, TextSink(markup)) == 0) markup.clear();
      ink.SRInkHTMLExporterDelete(exporter);
    }
    std::u16string recognised;
    StripMarkup(markup, mode, recognised);
    if (!IsBlank(recognised)) {
      AppendSpaced(text, recognised);
      if (mode == TextMode::Line) return text;
    }
  }

  std::string recognition;
  if (GetRecognition(tran, *resource, 0, recognition) && !recognition.empty()) {
    const std::u16string data = Utf8ToUtf16(recognition);
    std::u16string words;
    int result = 0;
    const int done = mode == TextMode::Line
                         ? ink.SRInkCtrlGetPlainText(data.c_str(), TextSink(words), &result)
                         : ink.SRInkCtrlGetSearchedText(data.c_str(), TextSink(words), &result);
    if (done == 0) words.clear();
    if (!words.empty()) AppendSpaced(text, words);
  }
  return text;
}

// The title steps: `flags_aid` is the note's FLAGS.
bool UpdateTitle(CTran& tran, CItem& note, uint32_t flags_aid, IInkComponent& ink) {
  const bool user_title = (GetFlags(note, flags_aid) & kNoteFlagUserTitle) != 0;
  const CAttr* title_attr = note.Find(0, kTextAfl);
  const std::u16string title = title_attr ? title_attr->GetText() : std::u16string();
  const bool edited = title_attr && (title_attr->state() == AttrState::New ||
                                     title_attr->state() == AttrState::Modified);

  std::u16string line_text;
  ExtractNoteText(tran, note, TextMode::Line, line_text, ink);
  const std::u16string automatic = FinishTitle(TitleCandidate(line_text));

  const auto set_title = [&] { return tran.SetText(note, 0, 0, automatic) != nullptr; };
  const auto set_user_flag = [&](bool on) {
    return SetFlagBits(tran, note, flags_aid, kNoteFlagUserTitle, on ? kNoteFlagUserTitle : 0);
  };
  if (!edited) return title == automatic || user_title || set_title();
  if (title.empty()) return set_title() && set_user_flag(false);
  return set_user_flag(title != automatic);
}

bool UpdatePlainText(CTran& tran, CItem& note, IInkComponent& ink) {
  std::u16string index_text;
  ExtractNoteText(tran, note, TextMode::Index, index_text, ink);
  CAttr* plain = tran.SetText(note, AidOf(tran, Wk::CONTENT_PLAIN), 0, IndexText(index_text));
  if (!plain) return false;
  // Only the commit's index update reads it; the item save never writes it.
  plain->set_state(AttrState::MemoryOnly);
  return true;
}

// Clears the hint bits; sets the source they name unless the note has one.
bool SourceStep(CTran& tran, CItem& note, uint32_t flags_aid) {
  const uint32_t hints = GetFlags(note, flags_aid) & kNoteSourceHintMask;
  if (hints != 0) SetFlagBits(tran, note, flags_aid, kNoteSourceHintMask, 0);
  const uint32_t source_aid = AidOf(tran, Wk::SOURCE);
  if (!TextOf(note, source_aid).empty()) return false;
  for (const auto& [bit, source] : kSourceHints) {
    if (hints & bit) {
      tran.SetText(note, source_aid, 0, source);
      break;
    }
  }
  return true;
}

}  // namespace

std::u16string FinishTitle(std::u16string_view candidate) {
  std::u16string title = CollapseWhiteSpace(candidate);
  if (title.empty()) title = kUntitledNote;
  for (;;) {
    switch (CheckText(title, limits::kNoteTitle)) {
      case LimitCheck::Ok:
        return title;
      case LimitCheck::TooLong:
        // A cut between the halves of a surrogate pair drops the pair.
        title.resize(xml::IsHighSurrogate(title[kTitleCut - 1]) ? kTitleCut - 1 : kTitleCut);
        title += u"...";
        break;
      default:
        return std::u16string(kErrorTitle);
    }
  }
}

bool ExtractNoteText(CTran& tran, CItem& note, TextMode mode, std::u16string& text,
                     IInkComponent& ink) {
  text = u" ";
  const CAttr* content = FirstContent(tran, note);
  const uint32_t index = content ? content->afl() >> 16 : 0;
  bool found = true;
  if (index == 1) {
    StripMarkup(content->GetText(), mode, text);
    if (mode == TextMode::Index) AppendAttachmentText(tran, note, text);
  } else if (index == 4) {
    text = InkText(tran, note, mode, ink);
  } else {
    found = false;
  }
  text += u' ';
  return found;
}

bool UpdateNoteContentAttributes(CTran& tran, uint32_t uid, IInkComponent& ink) {
  if (!tran.attached()) return Fail(ErrorCode::INVALID_PARAM);
  ReadLockGuard guard(tran.database().lock());
  CItem* note = tran.GetItem(uid);
  if (!note) return false;
  // Only a note has a title to derive: any other item would be renamed.
  if (note->type() != kTypeNote) return Fail(ErrorCode::INVALID_PARAM);
  const uint32_t flags_aid = AidOf(tran, Wk::FLAGS);
  if (!UpdateContentDerived(tran, *note) || !UpdateTitle(tran, *note, flags_aid, ink) ||
      !UpdatePlainText(tran, *note, ink)) {
    return false;
  }
  // The steps before succeeded; lookups they made that found nothing (an
  // image without recognition data) leave no code behind.
  SetLastError(ErrorCode::NONE);
  return SourceStep(tran, *note, flags_aid);
}

bool UpdateNoteContentAttributes(CTran& tran, uint32_t uid) {
  return UpdateNoteContentAttributes(tran, uid, NoInkComponent());
}

bool GetNotePlainText(CSRBase& database, uint32_t uid, std::u16string& text) {
  text.clear();
  // Read through a unit of work that is dropped again.
  CTran tran(database);
  CItem* note = tran.GetItem(uid);
  return note && ExtractNoteText(tran, *note, TextMode::Line, text, NoInkComponent());
}

}  // namespace scrivora
