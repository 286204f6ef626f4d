/*
 * Query expressions, each of which tests one note against the committed store. Parse fills an
 * expression's pattern, bound or value from the query cursor. Match reads the note, its tags or
 * its resources, mostly through a StoreReader, which holds the read lock and the thread's
 * connection while it lives, and passes the raw outcome through Result. Serialize rebuilds the
 * query term with a leading "-" when negated, and Describe fills %ARG% in a plain or negated
 * phrase. CreateExpression maps a qualifier kind to its class.
 */
#include "search/expressions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <new>
#include <vector>

#include "platform/text_case.h"
#include "runtime/text.h"
#include "runtime/time.h"
#include "store/item_kinds.h"
#include "store/item_store.h"
#include "store/notes.h"
#include "store/rw_lock.h"

namespace scrivora {
namespace {

// The committed attributes of one note and its tags and resources, read on
// the calling thread's connection under the read lock for the life of the
// object. Missing attributes read as empty.
class StoreReader {
 public:
  // Members initialise in declaration order, so the read lock is taken before the connection is
  // fetched. On destruction the connection is released before the lock.
  explicit StoreReader(CSRBase& database)
      : database_(database), guard_(database.lock()), connection_(database.Connection()) {}

  CConnection& connection() { return *connection_; }
  uint32_t aid(Wk wk) const { return database_.aid(wk); }

  bool Read(uint32_t uid, uint32_t aid, uint32_t afl, std::vector<uint8_t>& data) {
    return item_store::ReadAttr(*connection_, uid, aid, afl, data);
  }
  // TEXT index 0 of the attribute, lower-cased; false when it is missing.
  bool Text(uint32_t uid, uint32_t aid, std::u16string& text) {
    text.clear();
    // utf8_ is reused across calls. The text is lower-cased because the patterns it is compared
    // with are lower-cased in Parse.
    if (!item_store::ReadText(*connection_, uid, aid, kTextAfl, utf8_)) return false;
    text = platform::ToLower(Utf8ToUtf16(utf8_));
    return true;
  }
  std::u16string NameOrUid(uint32_t uid) {
    std::u16string name;
    // A tag without a name text is matched by its uid in decimal, e.g. 42 as "42".
    if (!Text(uid, 0, name)) name = AsciiToUtf16(std::to_string(uid));
    return name;
  }
  std::vector<uint32_t> Links(uint32_t uid, uint32_t aid, uint32_t afl) {
    std::vector<uint32_t> uids;
    item_store::ReadLinks(*connection_, uid, aid, afl, uids);
    return uids;
  }
  std::vector<uint32_t> Resources(uint32_t note) {
    return Links(note, aid(Wk::RESOURCE), kListSide);
  }
  double Date(uint32_t uid, Wk wk) {
    double value = 0;
    // Only a value of exactly eight bytes is taken, and it is copied byte by byte. Anything else
    // reads as 0, which means no date.
    if (Read(uid, aid(wk), kDateAfl, buffer_) && buffer_.size() == sizeof value) {
      std::copy_n(buffer_.data(), sizeof value, reinterpret_cast<uint8_t*>(&value));
    }
    return value;
  }
  bool UInt(uint32_t uid, Wk wk, uint32_t& value) {
    if (!Read(uid, aid(wk), kUIntAfl, buffer_) || buffer_.size() != sizeof value) return false;
    std::copy_n(buffer_.data(), sizeof value, reinterpret_cast<uint8_t*>(&value));
    return true;
  }
  // Whether the item names the list in its membership link.
  bool IsMember(uint32_t uid, Wk list) {
    const uint32_t list_aid = aid(list);
    // binary_search assumes the link list is in ascending order.
    return std::ranges::binary_search(Links(uid, list_aid, kMemberSide), list_aid);
  }
  // The SRML content (UTF-8) when the note's content is SRML; empty for
  // another content type or none.
  std::string Markup(uint32_t note) {
    // Only content type 1 is read. Any other type gives the empty text, which MarkupHasTodo and
    // the encryption test treat as no match.
    if (GetNoteContentType(database_, note) != 1) return {};
    if (!Read(note, aid(Wk::CONTENT), kContentAfl, buffer_)) return {};
    return std::string(buffer_.begin(), buffer_.end());
  }

 private:
  CSRBase& database_;
  ReadLockGuard guard_;
  ConnectionRef connection_;
  std::vector<uint8_t> buffer_;
  std::string utf8_;
};

void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not replaced again. Example: "%ARG%" replaced with "<%ARG%>" ends after one step.
  for (size_t at = text.find(from); at != std::u16string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A double as "%f" formats it in the C locale.
std::u16string FixedText(double value) {
  // 400 bytes hold the fixed form of any finite double: at most 309 integer digits, a sign, the
  // point and six decimals. to_chars does not use the locale.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return AsciiToUtf16(std::string_view(buffer, result.ptr - buffer));
}

bool IsMarkupSpace(char c) {
  // The range '\t' to '\r' covers TAB, LF, VT, FF and CR.
  return c == ' ' || (c >= '\t' && c <= '\r');
}

size_t SkipMarkupSpace(std::string_view text, size_t i) {
  while (i < text.size() && IsMarkupSpace(text[i])) ++i;
  return i;
}

// The words a relative date is described with.
std::u16string DateWords(const std::u16string& text) {
  static constexpr std::pair<std::u16string_view, std::u16string_view> kWords[] = {
      {u"day", u"today"},        {u"day-1", u"yesterday"},  {u"week", u"this week"},
      {u"week-1", u"last week"}, {u"month", u"this month"}, {u"month-1", u"last month"},
      {u"year", u"this year"},   {u"year-1", u"last year"}};
  // The comparison ignores case, but unlisted text is returned as given. Example: "Week-1" becomes
  // "last week", and "2020/01/01" stays as it is.
  const std::u16string lower = platform::ToLower(text);
  for (const auto& [value, words] : kWords) {
    if (lower == value) return std::u16string(words);
  }
  return text;
}

}  // namespace

// --- CExpression ---

bool CExpression::Parse(QueryCursor&, size_t, int) {
  // The base form consumes nothing and always succeeds.
  return true;
}

std::u16string CExpression::SerialHead(std::u16string_view name) const {
  // A negated expression serialises with a leading "-", e.g. "-Tag:".
  std::u16string out = negated_ ? u"-" : u"";
  out += name;
  return out;
}

std::u16string CExpression::Described(std::u16string_view plain, std::u16string_view negated,
                                      std::u16string_view arg) const {
  // A phrase without %ARG% comes back unchanged, because ReplaceAll finds nothing to replace.
  std::u16string out(negated_ ? negated : plain);
  ReplaceAll(out, u"%ARG%", arg);
  return out;
}

// --- Patterns ---

namespace {

struct PatternTexts {
  uint32_t kind;
  std::u16string_view serial;
  std::u16string_view plain;
  std::u16string_view negated;
};

constexpr PatternTexts kPatternTexts[] = {
    {kQualifierTag, u"Tag:", u"tagged with %ARG%", u"not tagged with %ARG%"},
    {kQualifierInTitle, u"InTitle:", u"intitle:%ARG%", u"not intitle:%ARG%"},
    {kQualifierSource, u"Source:", u"with source from %ARG%", u"without source from %ARG%"},
    {kQualifierSourceUrl, u"SourceUrl:", u"clipped from %ARG%", u"not clipped from %ARG%"},
    {kQualifierFileName, u"fileName:", u"with attached file %ARG%", u"without attached file %ARG%"},
    {kQualifierSourceApplication, u"SourceApplication:", u"from application %ARG%",
     u"not from application %ARG%"},
    {kQualifierResource, u"Resource:", u"containing %ARG%", u"not containing %ARG%"},
    {kQualifierAuthor, u"Author:", u"author:%ARG%", u"not author:%ARG%"},
    {kQualifierRecoType, u"Recotype:", u"recotype:%ARG%", u"not recotype:%ARG%"},
};

const PatternTexts& TextsOf(uint32_t kind) {
  for (const PatternTexts& texts : kPatternTexts) {
    if (texts.kind == kind) return texts;
  }
  // An unlisted kind falls back to the first entry, the Tag texts.
  return kPatternTexts[0];  // every pattern kind is listed
}

}  // namespace

bool CPatternExpression::Parse(QueryCursor& cursor, size_t item_start, int) {
  ReadPatternValue(cursor, item_start, literal_, /*collapse=*/true, pattern_);
  // Lower-casing the pattern once here makes it comparable with the lower-cased text that
  // StoreReader::Text returns.
  platform::CharLowerInPlace(pattern_.text);
  return true;
}

std::u16string CPatternExpression::Serialize() const {
  return SerialHead(TextsOf(kind()).serial) + SerializedForm(pattern_);
}

std::u16string CPatternExpression::Describe() const {
  const PatternTexts& texts = TextsOf(kind());
  return Described(texts.plain, texts.negated, DescribedPattern());
}

bool CExpTag::Match(uint32_t note) {
  StoreReader store(database());
  const std::vector<uint32_t> tags = store.Links(note, store.aid(Wk::CATEGORY), kNoteTagSide);
  // An empty pattern asks only whether the note has any tag.
  if (pattern_.text.empty()) return Result(!tags.empty());
  for (uint32_t tag : tags) {
    if (ValueMatches(pattern_.text, pattern_.prefix, store.NameOrUid(tag))) return Result(true);
  }
  return Result(false);
}

bool CExpInTitle::Match(uint32_t note) {
  StoreReader store(database());
  std::u16string title;
  // A missing title is tested as the empty string, unlike the note-text test below, which never
  // matches empty text.
  store.Text(note, 0, title);
  return Result(TitleMatches(pattern_.text, pattern_.prefix, title));
}

bool CExpNoteText::Match(uint32_t note) {
  StoreReader store(database());
  std::u16string text;
  store.Text(note, store.aid(attribute_), text);
  return Result(!text.empty() && ValueMatches(pattern_.text, pattern_.prefix, text));
}

bool CExpFileName::Match(uint32_t note) {
  StoreReader store(database());
  std::u16string name;
  for (uint32_t resource : store.Resources(note)) {
    // Text clears name first, so a resource without a file name is skipped instead of reusing the
    // previous resource's name.
    store.Text(resource, store.aid(Wk::FILE_NAME), name);
    if (!name.empty() && ValueMatches(pattern_.text, pattern_.prefix, name)) return Result(true);
  }
  return Result(false);
}

bool CExpResource::Match(uint32_t note) {
  StoreReader store(database());
  std::u16string type;
  for (uint32_t resource : store.Resources(note)) {
    if (store.Text(resource, store.aid(Wk::RESOURCE_DATA_TYPE), type) &&
        ValueMatches(pattern_.text, pattern_.prefix, type)) {
      return Result(true);
    }
  }
  return Result(false);
}

std::u16string CExpResource::DescribedPattern() const {
  const std::u16string shown = DisplayForm(pattern_);
  const std::u16string lower = platform::ToLower(shown);
  // Whole-type wildcards and the ink type are described by a word; other types are shown as
  // written.
  if (lower == u"image/*") return u"images";
  if (lower == u"audio/*") return u"audio";
  if (lower == u"application/vnd.scrivora.ink") return u"ink";
  return shown;
}

bool CExpRecoType::Match(uint32_t note) {
  StoreReader store(database());
  const uint32_t reco_aid = store.aid(Wk::RECODATA);
  std::vector<uint8_t> data;
  // An empty prefix pattern matches any note with a resource that carries recognition data,
  // without parsing that data.
  if (pattern_.text.empty() && pattern_.prefix) {
    for (uint32_t resource : store.Resources(note)) {
      if (store.Read(resource, reco_aid, kTextAfl, data)) return Result(true);
    }
    return Result(false);
  }
  // collected_ gathers the docType values that OnStartElement finds across all of this note's
  // resources, each followed by a space, and it is lower-cased before matching.
  collected_.clear();
  std::string text;
  for (uint32_t resource : store.Resources(note)) {
    if (!item_store::ReadText(store.connection(), resource, reco_aid, kTextAfl, text)) continue;
    SAXParser parser(this);
    // Each resource gets its own parser over its UTF-8 recognition text; resources without that
    // text are skipped.
    parser.FeedUtf8(text.data(), text.size());
  }
  platform::CharLowerInPlace(collected_);
  if (collected_.empty()) return Result(false);
  return Result(RecognitionMatches(pattern_, collected_));
}

bool CExpRecoType::OnStartElement(std::u16string_view name,
                                  std::span<const std::u16string> attributes) {
  if (name != u"recoIndex") return true;
  if (const std::u16string* type = FindAttributeValue(attributes, u"docType")) {
    collected_ += *type;
    collected_ += u' ';
  }
  return false;  // only the first recoIndex element counts
}

// --- Dates ---

bool CExpDate::Parse(QueryCursor& cursor, size_t item_start, int) {
  date_ = ReadDateValue(cursor, item_start);
  return true;
}

bool CExpDate::Match(uint32_t note) {
  StoreReader store(database());
  double date = store.Date(note, attribute_);
  // The fallback attribute is read only when the primary one is missing or 0.
  if (date == 0 && fallback_) date = store.Date(note, *fallback_);
  // A note without a date never matches; otherwise a date at or after the bound matches.
  return Result(date != 0 && date >= date_.bound);
}

std::u16string CExpDate::Serialize() const {
  std::u16string text;
  // When the bound has no fields, DayNumberToText leaves text empty and only the qualifier head is
  // written.
  DayNumberToText(date_.bound, text);
  switch (kind()) {
    case kQualifierCreated:
      return SerialHead(u"Created:") + text;
    case kQualifierUpdated:
      return SerialHead(u"Updated:") + text;
    // Every other kind serialises as ContentDate; in CreateExpression that kind is the subject
    // date.
    default:
      return SerialHead(u"ContentDate:") + text;
  }
}

std::u16string CExpDate::Describe() const {
  // Relative bounds such as "week-1" are described in words; other texts appear as given.
  const std::u16string arg = DateWords(date_.text);
  switch (kind()) {
    case kQualifierCreated:
      return Described(u"created since %ARG%", u"created before %ARG%", arg);
    case kQualifierUpdated:
      return Described(u"modified since %ARG%", u"modified before %ARG%", arg);
    default:
      return Described(u"subject dated since %ARG%", u"subject dated before %ARG%", arg);
  }
}

// --- Coordinates ---

namespace {

std::u16string_view CoordinateName(uint32_t kind) {
  switch (kind) {
    case kQualifierLatitude:
      return u"latitude";
    case kQualifierLongitude:
      return u"longitude";
    default:
      return u"altitude";
  }
}

}  // namespace

bool CExpCoordinate::Parse(QueryCursor& cursor, size_t item_start, int) {
  bound_ = ReadNumberValue(cursor, item_start);
  return true;
}

bool CExpCoordinate::Passes(CConnection& connection, uint32_t item) const {
  std::vector<uint8_t> data;
  // The attribute must exist on the item before the bound is looked at.
  if (!item_store::ReadAttr(connection, item, database().aid(attribute_), kTextAfl, data)) {
    return false;
  }
  // An "any" bound matches every item that has the attribute at all.
  if (bound_.any) return true;
  const std::u16string text =
      Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  double value = 0;
  // The stored text is parsed as a double; a zero result from ReadDouble counts as unreadable and
  // the item fails.
  return ReadDouble(text, value) != 0 && value >= bound_.value;
}

bool CExpCoordinate::Match(uint32_t note) {
  StoreReader store(database());
  // The note's own coordinate is tried first, then the coordinate of each of its resources.
  if (Passes(store.connection(), note)) return Result(true);
  for (uint32_t resource : store.Resources(note)) {
    if (Passes(store.connection(), resource)) return Result(true);
  }
  return Result(false);
}

std::u16string CExpCoordinate::Serialize() const {
  std::u16string name(CoordinateName(kind()));
  // Upper-cases the first ASCII letter, so "latitude" becomes "Latitude:"; the bound itself is not
  // written.
  name[0] = static_cast<char16_t>(name[0] - u'a' + u'A');
  return SerialHead(name + u":");
}

std::u16string CExpCoordinate::Describe() const {
  const std::u16string name(CoordinateName(kind()));
  return Described(name + u" above %ARG%", name + u" below %ARG%",
                   bound_.any ? u"*" : FixedText(bound_.value));
}

// --- Attachment, to-do, encryption ---

bool CTriStateExpression::Parse(QueryCursor& cursor, size_t item_start, int) {
  value_ = ReadBooleanValue(cursor, item_start);
  return true;
}

bool CExpAttachment::Match(uint32_t note) {
  StoreReader store(database());
  for (uint32_t resource : store.Resources(note)) {
    uint32_t flag = 0;
    // Resources without the attachment value are skipped, not counted as false.
    if (!store.UInt(resource, Wk::ATTACHMENT, flag)) continue;
    // Any accepts each resource that has the value; True needs the value nonzero and False needs
    // it zero.
    if (value_ == TriState::Any || (value_ == TriState::True) == (flag != 0)) return Result(true);
  }
  return Result(false);
}

std::u16string CExpAttachment::Serialize() const {
  return SerialHead(u"attachment:");
}

std::u16string CExpAttachment::Describe() const {
  switch (value_) {
    case TriState::False:
      return Described(u"containing non-premium attachments",
                       u"not containing non-premium attachments");
    case TriState::True:
      return Described(u"containing premium attachment", u"not containing premium attachment");
    default:
      return Described(u"containing attachments", u"not containing attachments");
  }
}

bool MarkupHasTodo(std::string_view markup, TriState kind) {
  constexpr std::string_view kElement = "<sr-todo";
  for (size_t at = markup.find(kElement); at != std::string_view::npos;
       at = markup.find(kElement, at + 1)) {
    if (kind == TriState::Any) return true;
    size_t i = SkipMarkupSpace(markup, at + kElement.size());
    // An item whose first attribute is not checked counts as unfinished, so it satisfies False and
    // is passed over for True.
    if (!markup.substr(i).starts_with("checked")) {
      if (kind == TriState::False) return true;
      continue;
    }
    // 7 is the length of "checked"; spaces around "=" are allowed.
    i = SkipMarkupSpace(markup, i + 7);
    if (i >= markup.size() || markup[i] != '=') continue;
    const std::string_view value = markup.substr(SkipMarkupSpace(markup, i + 1));
    // Only the double-quoted values "true" and "false" are recognised, e.g. checked = "true".
    if (value.starts_with(kind == TriState::True ? "\"true\"" : "\"false\"")) return true;
  }
  return false;
}

bool CExpTodo::Match(uint32_t note) {
  StoreReader store(database());
  return Result(MarkupHasTodo(store.Markup(note), value_));
}

std::u16string CExpTodo::Serialize() const {
  return SerialHead(u"To-Do:");
}

std::u16string CExpTodo::Describe() const {
  // The array is indexed by the TriState's numeric value, so its order must follow that enum's
  // order.
  const std::u16string_view kinds[] = {u"unfinished", u"finished", u"any"};
  return Described(u"containing %ARG% to-do items", u"not containing %ARG% to-do items",
                   kinds[static_cast<uint32_t>(value_)]);
}

bool CExpEncryption::Parse(QueryCursor& cursor, size_t, int) {
  // The value is read only to consume it; Match tests just for an "<sr-crypt" element in the
  // markup.
  ReadEncryptionValue(cursor);
  return true;
}

bool CExpEncryption::Match(uint32_t note) {
  StoreReader store(database());
  return Result(store.Markup(note).find("<sr-crypt") != std::string::npos);
}

std::u16string CExpEncryption::Serialize() const {
  return SerialHead(u"Encryption:");
}

std::u16string CExpEncryption::Describe() const {
  return Described(u"with encryption", u"without encryption");
}

// --- Item id ---

bool CExpByItemId::Parse(QueryCursor& cursor, size_t item_start, int) {
  uid_ = ReadIdValue(database(), cursor, item_start);
  StoreReader store(database());
  // The item's kind is settled once, at parse time: notes first, then tags, then notebooks. Match
  // relies on it and does not look again.
  if (store.IsMember(uid_, Wk::ACTIVE_NOTES) || store.IsMember(uid_, Wk::DELETED_NOTES)) {
    item_ = Item::Note;
  } else if (store.IsMember(uid_, Wk::CATEGORIES)) {
    item_ = Item::Tag;
  } else if (store.IsMember(uid_, Wk::NOTEBOOKS)) {
    item_ = Item::Notebook;
  } else {
    item_ = Item::None;
  }
  return true;
}

bool CExpByItemId::Match(uint32_t note) {
  // An id that is in none of the lists never matches.
  if (item_ == Item::None) return Result(false);
  // A note id matches only that very note.
  if (item_ == Item::Note) return Result(note == uid_);
  // The note names its notebook, and lists its tags, through the same links
  // (or their trash forms) that the notebook or tag lists it by.
  StoreReader store(database());
  const bool tag = item_ == Item::Tag;
  const uint32_t afl = tag ? kNoteTagSide : kNoteNotebookSide;
  for (Wk link : tag ? std::array{Wk::CATEGORY, Wk::CATEGORYOLD}
                     : std::array{Wk::NOTEBOOK, Wk::NOTEBOOKOLD}) {
    // As in IsMember, the links must be in ascending order for binary_search.
    if (std::ranges::binary_search(store.Links(note, store.aid(link), afl), uid_)) {
      return Result(true);
    }
  }
  return Result(false);
}

std::u16string CExpByItemId::Serialize() const {
  // The id is written in decimal after "Id:", e.g. "Id:42".
  return SerialHead(u"Id:") + AsciiToUtf16(std::to_string(uid_));
}

bool cExpNotImplemented::Parse(QueryCursor& cursor, size_t item_start, int) {
  // Reports kNotImplemented through the cursor at the item's start.
  cursor.Fail(query_error::kNotImplemented, item_start);
}

// --- Creation ---

std::unique_ptr<CExpression> CreateExpression(CSRBase& database, uint32_t kind) {
  // An allocation failure gives nullptr, the same result as an unknown kind.
  try {
    switch (kind) {
      case kQualifierTag:
        return std::make_unique<CExpTag>(database);
      case kQualifierInTitle:
        return std::make_unique<CExpInTitle>(database);
      case kQualifierCreated:
        return std::make_unique<CExpCreated>(database);
      case kQualifierUpdated:
        return std::make_unique<CExpUpdated>(database);
      case kQualifierResource:
        return std::make_unique<CExpResource>(database);
      case kQualifierSubjectDate:
        return std::make_unique<CExpContentDate>(database);
      case kQualifierLatitude:
        return std::make_unique<CExpLatitude>(database);
      case kQualifierLongitude:
        return std::make_unique<CExpLongitude>(database);
      case kQualifierAltitude:
        return std::make_unique<CExpAltitude>(database);
      case kQualifierAuthor:
        return std::make_unique<CExpAuthor>(database);
      case kQualifierSource:
        return std::make_unique<CExpSource>(database);
      case kQualifierSourceUrl:
        return std::make_unique<CExpSourceUrl>(database);
      case kQualifierSourceApplication:
        return std::make_unique<CExpSourceApp>(database);
      case kQualifierRecoType:
        return std::make_unique<CExpRecoType>(database);
      case kQualifierFileName:
        return std::make_unique<CExpFileName>(database);
      case kQualifierAttachment:
        return std::make_unique<CExpAttachment>(database);
      case kQualifierTodo:
        return std::make_unique<CExpTodo>(database);
      case kQualifierEncryption:
        return std::make_unique<CExpEncryption>(database);
      case kQualifierId:
        return std::make_unique<CExpByItemId>(database);
      case kQualifierActive:
      case kQualifierCharacterSet:
      case kQualifierLocationName:
      case kQualifierCreatedTimezone:
      case kQualifierClientIP:
        // These kinds are recognised, but they get an expression whose Parse reports them as not
        // implemented.
        return std::make_unique<cExpNotImplemented>(database);
      default:
        return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace scrivora
