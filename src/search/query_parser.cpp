/*
 * Turns a one-line query into a QueryState by walking it with a QueryCursor. Run alternates
 * between skipping white space and reading one item: a quoted phrase, a plain word, or a word
 * ending in ':' whose name is looked up in kQualifiers. Phrases and words become lower-cased
 * SearchPatterns. 'any:' sets the mode, 'notebook:' resolves a notebook uid through the store, and
 * any other qualifier creates an expression that parses its own value from the same cursor. The
 * first fault throws and leaves in the state whatever was added before it.
 */
#include "search/query_parser.h"

#include "platform/text_case.h"
#include "runtime/text.h"
#include "store/item_kinds.h"
#include "store/item_store.h"
#include "store/rw_lock.h"

namespace scrivora {
namespace {

using namespace query_error;

struct Qualifier {
  std::u16string_view name;  // lower case
  uint32_t kind;
};

// QualifierKind searches this table in order; a name missing from it makes ReadQualifier fail with
// kUnknownQualifier.
constexpr Qualifier kQualifiers[] = {
    {u"notebook", kQualifierNotebook},
    {u"tag", kQualifierTag},
    {u"intitle", kQualifierInTitle},
    {u"created", kQualifierCreated},
    {u"updated", kQualifierUpdated},
    {u"active", kQualifierActive},
    {u"resource", kQualifierResource},
    {u"subjectdate", kQualifierSubjectDate},
    {u"characterset", kQualifierCharacterSet},
    {u"locationname", kQualifierLocationName},
    {u"createdtimezone", kQualifierCreatedTimezone},
    {u"clientip", kQualifierClientIP},
    {u"latitude", kQualifierLatitude},
    {u"longitude", kQualifierLongitude},
    {u"altitude", kQualifierAltitude},
    {u"author", kQualifierAuthor},
    {u"source", kQualifierSource},
    {u"sourceurl", kQualifierSourceUrl},
    {u"sourceapplication", kQualifierSourceApplication},
    {u"recotype", kQualifierRecoType},
    {u"filename", kQualifierFileName},
    {u"attachment", kQualifierAttachment},
    {u"todo", kQualifierTodo},
    {u"encryption", kQualifierEncryption},
    {u"id", kQualifierId},
    {u"any", kQualifierAny},
};

// Strips query white space from both ends, so a phrase made only of separators counts as empty in
// ReadPhrase.
std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsQuerySpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsQuerySpace(text.back())) text.remove_suffix(1);
  return text;
}

// The uid of the first notebook (in the order of the notebooks list) whose
// name, or uid in decimal when it has none, equals `name` ignoring case; 0
// when none does.
uint32_t FindNotebook(CSRBase& database, std::u16string_view name) {
  // Held for the whole scan, so the list and every name are read under one lock.
  ReadLockGuard guard(database.lock());
  ConnectionRef connection = database.Connection();
  const uint32_t list = database.aid(Wk::NOTEBOOKS);
  std::vector<uint32_t> notebooks;
  // The list's links on its list side give the notebooks in list order, and that order decides
  // which uid wins when two notebooks match.
  item_store::ReadLinks(*connection, list, list, kListSide, notebooks);
  std::string utf8;
  for (uint32_t uid : notebooks) {
    // A notebook without a stored name is matched by its uid in decimal: uid 42 with no text
    // matches the query name "42".
    const std::u16string text = item_store::ReadText(*connection, uid, 0, kTextAfl, utf8)
                                    ? Utf8ToUtf16(utf8)
                                    : AsciiToUtf16(std::to_string(uid));
    if (platform::CompareNoCase(text, name) == 0) return uid;
  }
  return 0;
}

// One parse: reads items until the end of the query or the first fault.
class Parser {
 public:
  Parser(CSRBase& database, std::u16string_view query, int reserved, QueryState& state)
      : database_(database), cursor_(query), reserved_(reserved), state_(state) {}

  // Each pass skips white space and reads one item. The loop ends only at the end of the text or
  // when a reader throws.
  void Run() {
    for (;;) {
      while (!cursor_.AtEnd() && IsQuerySpace(cursor_.Peek())) ++cursor_.pos;
      if (cursor_.AtEnd()) return;
      // Taken before the '-', so a fault shows the whole item with its sign.
      const size_t start = cursor_.pos;
      const bool negated = cursor_.Peek() == u'-';
      if (negated) ++cursor_.pos;
      const char16_t c = cursor_.Peek();
      // A '-' that ends the query is no item when nothing came before it,
      // and an empty word after other items.
      if (c == u'"' && !cursor_.AtEnd()) {
        ReadPhrase(start, negated);
      } else if ((cursor_.AtEnd() && !read_item_) ||
                 (!cursor_.AtEnd() && (IsQuerySpace(c) || c == u'*'))) {
        // Reached for a lone '-' with nothing read yet, for a '-' followed by white space or '*',
        // and for an item that starts with '*'.
        cursor_.Fail(kUnrecognizedItem, start);
      } else {
        ReadWord(start, negated);
      }
      read_item_ = true;
      // Items must be separated by white space, except after an ideographic unit. Such a unit ends
      // a word by itself, so text without spaces splits into one item per unit.
      if (!cursor_.AtEnd() && !IsQuerySpace(cursor_.Peek()) &&
          !IsIdeographicBreak(cursor_.Peek())) {
        cursor_.Fail(kSpaceExpected, start);
      }
    }
  }

 private:
  // Counts full-text items and expressions but not the notebook or the mode; 'any:' and
  // 'notebook:' are accepted only while it is false.
  bool HasItems() const { return !state_.items.empty() || !state_.expressions.empty(); }

  void AddItem(std::u16string_view text, bool negated, bool prefix, bool quoted) {
    SearchPattern item;
    item.negated = negated;
    item.prefix = prefix;
    item.quoted = quoted;
    // Trimmed and lower-cased here; the readers keep the text as written.
    item.text = platform::ToLower(Trim(text));
    state_.items.push_back(std::move(item));
  }

  void ReadPhrase(size_t start, bool negated) {
    SearchPattern phrase;
    // Tokenized reading: inside the quotes each run of separators becomes one space, so "a, b"
    // keeps the words a and b.
    ReadPatternValue(cursor_, start, /*literal=*/false, /*collapse=*/true, phrase);
    // The check runs on the trimmed text. A quoted phrase of punctuation alone reads as ' ' and
    // fails here, unlike an unquoted word.
    if (Trim(phrase.text).empty()) cursor_.Fail(kEmptyPattern, start);
    AddItem(phrase.text, negated, /*prefix=*/false, /*quoted=*/true);
  }

  void ReadWord(size_t start, bool negated) {
    std::u16string word;
    while (!cursor_.AtEnd()) {
      const char16_t c = cursor_.Peek();
      if (IsQuerySpace(c) || c == u'"' || c == u'*') break;
      if (c == u':') {
        ++cursor_.pos;
        // The units before the ':' are the qualifier name; its value is read from just after the
        // ':'.
        ReadQualifier(word, start, negated);
        return;
      }
      if (IsQueryWordChar(c)) {
        word += c;
        ++cursor_.pos;
        // An ideographic unit closes the word right after itself, so each one becomes its own
        // item.
        if (IsIdeographicBreak(c)) break;
        continue;
      }
      // A run of punctuation is skipped and replaced by one space in the word: 'a,b' is read as 'a
      // b'.
      while (!cursor_.AtEnd() && IsQueryPunctuation(cursor_.Peek()) && cursor_.Peek() != u'"' &&
             cursor_.Peek() != u'*' && cursor_.Peek() != u':') {
        ++cursor_.pos;
      }
      word += u' ';
    }
    // A trailing '*' is consumed; the item is built as a prefix either way.
    if (cursor_.Peek() == u'*' && !cursor_.AtEnd()) ++cursor_.pos;
    // Only a word of nothing is empty: one of punctuation alone passes and
    // gives an item with an empty pattern.
    if (word.empty()) cursor_.Fail(kEmptyPattern, start);
    AddItem(word, negated, /*prefix=*/true, /*quoted=*/false);
  }

  void ReadQualifier(std::u16string_view name, size_t start, bool negated) {
    const uint32_t kind = QualifierKind(name);
    // Fail throws, so no code below runs with kind 0.
    if (kind == 0) cursor_.Fail(kUnknownQualifier, start);
    if (kind == kQualifierAny) {
      if (HasItems()) cursor_.Fail(kAnyTooLate, start);
      // '-any:' is accepted and sets all mode. Neither form may follow an item.
      state_.any_mode = !negated;
      return;
    }
    if (kind == kQualifierNotebook) {
      ReadNotebook(start, negated);
      return;
    }
    std::unique_ptr<CExpression> expression = CreateExpression(database_, kind);
    if (!expression) cursor_.Fail(kCantCreate, start);
    expression->set_negated(negated);
    // Listed before its value is read: an expression whose value fails stays
    // in the state as far as it was read, and a later run applies it.
    state_.expressions.push_back(std::move(expression));
    // The expression reads its own value from the shared cursor and advances it; `reserved_` is
    // passed through unchanged.
    state_.expressions.back()->Parse(cursor_, start, reserved_);
  }

  void ReadNotebook(size_t start, bool negated) {
    if (negated) cursor_.Fail(kNotebookNegated, start);
    // Only first: this fails after an item, after a plain 'any:' or after an earlier 'notebook:'.
    // A '-any:' before it passes because it leaves any_mode false.
    if (HasItems() || state_.any_mode || state_.notebook_given) {
      cursor_.Fail(kNotebookTooLate, start);
    }
    SearchPattern name;
    // Read literally and without collapsing, so the name keeps its punctuation and spacing; quotes
    // allow a name that contains spaces.
    ReadPatternValue(cursor_, start, /*literal=*/true, /*collapse=*/false, name);
    // The unit before the cursor is '*' only when an unquoted name ended in '*' that
    // ReadPatternValue consumed; a quoted name ends at its closing '"'.
    if (cursor_.text[cursor_.pos - 1] == u'*') cursor_.Fail(kNotebookPrefix, start);
    // Set before the lookup. When no notebook matches, the throw leaves notebook_given set with
    // uid 0, and a later Filter then gives no candidates.
    state_.notebook_given = true;
    state_.notebook_name = name.text;
    state_.notebook_uid = FindNotebook(database_, name.text);
    // This fault's position is the notebook name, not the query from the item on.
    if (state_.notebook_uid == 0) throw CSearchQueryException(kNoNotebook, name.text);
  }

  CSRBase& database_;
  QueryCursor cursor_;
  int reserved_;
  QueryState& state_;
  bool read_item_ = false;
};

}  // namespace

void QueryState::Clear() {
  expressions.clear();
  items.clear();
  notebook_name.clear();
  notebook_uid = 0;
  notebook_given = false;
  any_mode = false;
}

// Lengths are compared first. Then each query unit is lowered with CharLower and compared with the
// table name, so 'InTitle' matches 'intitle'.
uint32_t QualifierKind(std::u16string_view name) {
  for (const Qualifier& qualifier : kQualifiers) {
    if (qualifier.name.size() != name.size()) continue;
    bool equal = true;
    for (size_t i = 0; i < name.size() && equal; ++i) {
      equal = platform::CharLower(name[i]) == qualifier.name[i];
    }
    if (equal) return qualifier.kind;
  }
  return 0;
}

void ParseQuery(CSRBase& database, std::u16string_view query, int reserved, QueryState& state) {
  // A fresh Parser on each call makes read_item_ start false every time, while the state is
  // written in place.
  Parser(database, query, reserved, state).Run();
}

}  // namespace scrivora
