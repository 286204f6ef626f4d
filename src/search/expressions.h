#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "content/sax_parser.h"
#include "search/query_reader.h"
#include "search/search_pattern.h"
#include "store/srbase.h"
#include "store/well_known_items.h"

// Search expressions: one object per qualifier of a query (other than
// notebook: and any:). Each reads its value from the query, tests a note by
// reading the committed store on the calling thread's connection (building
// no SQL, caching nothing between notes), and renders itself as a compact
// serialisation and as a description for the user. Not thread-safe: an
// expression belongs to the filter that owns it.
namespace scrivora {

// Qualifier kinds: the number each qualifier name stands for.
enum QualifierKind : uint32_t {
  kQualifierNotebook = 1,
  kQualifierTag = 2,
  kQualifierInTitle = 3,
  kQualifierCreated = 4,
  kQualifierUpdated = 5,
  kQualifierActive = 6,
  kQualifierResource = 7,
  kQualifierSubjectDate = 8,
  kQualifierCharacterSet = 9,
  kQualifierLocationName = 10,
  kQualifierCreatedTimezone = 11,
  kQualifierClientIP = 12,
  kQualifierLatitude = 13,
  kQualifierLongitude = 14,
  kQualifierAltitude = 15,
  kQualifierAuthor = 16,
  kQualifierSource = 17,
  kQualifierSourceUrl = 18,
  kQualifierSourceApplication = 19,
  kQualifierRecoType = 20,
  kQualifierFileName = 21,
  kQualifierAttachment = 22,
  kQualifierTodo = 23,
  kQualifierEncryption = 24,
  kQualifierId = 25,
  kQualifierAny = 26,
};

// The base of every expression: its kind, whether it was written with a
// leading '-', and the database it reads (not owned; it outlives the
// expression).
class CExpression {
 public:
  CExpression(CSRBase& database, uint32_t kind) : database_(database), kind_(kind) {}
  virtual ~CExpression() = default;
  CExpression(const CExpression&) = delete;
  CExpression& operator=(const CExpression&) = delete;

  // Reads the qualifier's value at the cursor (placed right after the ':');
  // throws CSearchQueryException for a malformed value. `reserved` has no
  // effect. The base reads nothing.
  virtual bool Parse(QueryCursor& cursor, size_t item_start, int reserved);
  // Whether the note satisfies the expression (inverted when negated).
  virtual bool Match(uint32_t note) = 0;
  virtual std::u16string Serialize() const = 0;
  virtual std::u16string Describe() const = 0;

  uint32_t kind() const { return kind_; }
  bool negated() const { return negated_; }
  void set_negated(bool negated) { negated_ = negated; }

 protected:
  CSRBase& database() const { return database_; }
  // The test's result, inverted for a negated expression.
  bool Result(bool test) const { return test != negated_; }
  // "-" for a negated expression, then `name`.
  std::u16string SerialHead(std::u16string_view name) const;
  // The template for the negation with every "%ARG%" replaced by `arg`.
  std::u16string Described(std::u16string_view plain, std::u16string_view negated,
                           std::u16string_view arg = u"") const;

 private:
  CSRBase& database_;
  uint32_t kind_;
  bool negated_ = false;
};

// The expression of a qualifier that a shared base serves with fixed
// arguments (the qualifier kind, the attribute it reads, ...).
template <class Base, auto... kArgs>
class CBoundExpression final : public Base {
 public:
  explicit CBoundExpression(CSRBase& database) : Base(database, kArgs...) {}
};

// --- Pattern-valued expressions ---

// Holds a pattern read with white-space collapsing and lower-cased.
class CPatternExpression : public CExpression {
 public:
  bool Parse(QueryCursor& cursor, size_t item_start, int reserved) override;
  std::u16string Serialize() const override;
  std::u16string Describe() const override;
  const SearchPattern& pattern() const { return pattern_; }

 protected:
  CPatternExpression(CSRBase& database, uint32_t kind, bool literal)
      : CExpression(database, kind), literal_(literal) {}
  // The display form in the description (CExpResource names some types).
  virtual std::u16string DescribedPattern() const { return DisplayForm(pattern_); }

  SearchPattern pattern_;

 private:
  bool literal_;
};

// Some tag of the note has a name matching the pattern (an empty pattern:
// the note has a tag).
class CExpTag final : public CPatternExpression {
 public:
  explicit CExpTag(CSRBase& database) : CPatternExpression(database, kQualifierTag, true) {}
  bool Match(uint32_t note) override;
};

// A word of the note's title starts the tokenized pattern.
class CExpInTitle final : public CPatternExpression {
 public:
  explicit CExpInTitle(CSRBase& database)
      : CPatternExpression(database, kQualifierInTitle, false) {}
  bool Match(uint32_t note) override;
};

// A text attribute of the note itself is not empty and matches the pattern.
class CExpNoteText : public CPatternExpression {
 public:
  bool Match(uint32_t note) override;

 protected:
  CExpNoteText(CSRBase& database, uint32_t kind, Wk attribute)
      : CPatternExpression(database, kind, true), attribute_(attribute) {}

 private:
  Wk attribute_;
};

using CExpSource = CBoundExpression<CExpNoteText, kQualifierSource, Wk::SOURCE>;
using CExpSourceUrl = CBoundExpression<CExpNoteText, kQualifierSourceUrl, Wk::SOURCEURL>;
using CExpSourceApp = CBoundExpression<CExpNoteText, kQualifierSourceApplication, Wk::SOURCEAPP>;
using CExpAuthor = CBoundExpression<CExpNoteText, kQualifierAuthor, Wk::AUTHOR>;

// Some resource with a non-empty file name matches the pattern.
class CExpFileName final : public CPatternExpression {
 public:
  explicit CExpFileName(CSRBase& database)
      : CPatternExpression(database, kQualifierFileName, true) {}
  bool Match(uint32_t note) override;
};

// Some resource's MIME type matches the pattern (resource:image/* is the
// prefix "image/").
class CExpResource final : public CPatternExpression {
 public:
  explicit CExpResource(CSRBase& database)
      : CPatternExpression(database, kQualifierResource, true) {}
  bool Match(uint32_t note) override;

 protected:
  std::u16string DescribedPattern() const override;
};

// The document types named by the recognition data of the note's resources
// match the pattern (recoType:* : some resource has recognition data).
class CExpRecoType final : public CPatternExpression, public SAXParserCallback {
 public:
  explicit CExpRecoType(CSRBase& database)
      : CPatternExpression(database, kQualifierRecoType, true) {}
  bool Match(uint32_t note) override;
  bool OnStartElement(std::u16string_view name,
                      std::span<const std::u16string> attributes) override;

 private:
  std::u16string collected_;
};

// --- Dates ---

// A date attribute of the note is set and at or after the bound.
class CExpDate : public CExpression {
 public:
  bool Parse(QueryCursor& cursor, size_t item_start, int reserved) override;
  bool Match(uint32_t note) override;
  std::u16string Serialize() const override;
  std::u16string Describe() const override;
  double bound() const { return date_.bound; }

 protected:
  CExpDate(CSRBase& database, uint32_t kind, Wk attribute)
      : CExpression(database, kind), attribute_(attribute) {}
  // `fallback`: read when the attribute is 0 or missing (the creation date
  // of a note never updated).
  CExpDate(CSRBase& database, uint32_t kind, Wk attribute, Wk fallback)
      : CExpression(database, kind), attribute_(attribute), fallback_(fallback) {}

 private:
  Wk attribute_;
  std::optional<Wk> fallback_;
  DateValue date_;
};

using CExpCreated = CBoundExpression<CExpDate, kQualifierCreated, Wk::DATE_CREATED>;
using CExpUpdated =
    CBoundExpression<CExpDate, kQualifierUpdated, Wk::DATE_UPDATED, Wk::DATE_CREATED>;
using CExpContentDate = CBoundExpression<CExpDate, kQualifierSubjectDate, Wk::SUBJECT_DATE>;

// --- Coordinates ---

// The note, or one of its resources, has the coordinate text and it reads
// as a number at or above the bound (any value with '*').
class CExpCoordinate : public CExpression {
 public:
  bool Parse(QueryCursor& cursor, size_t item_start, int reserved) override;
  bool Match(uint32_t note) override;
  std::u16string Serialize() const override;
  std::u16string Describe() const override;

 protected:
  CExpCoordinate(CSRBase& database, uint32_t kind, Wk attribute)
      : CExpression(database, kind), attribute_(attribute) {}

 private:
  bool Passes(CConnection& connection, uint32_t item) const;

  Wk attribute_;
  NumberValue bound_;
};

using CExpLatitude = CBoundExpression<CExpCoordinate, kQualifierLatitude, Wk::LATITUDE>;
using CExpLongitude = CBoundExpression<CExpCoordinate, kQualifierLongitude, Wk::LONGITUDE>;
using CExpAltitude = CBoundExpression<CExpCoordinate, kQualifierAltitude, Wk::ALTITUDE>;

// --- Tri-state, presence and identity ---

// An expression whose value is a Boolean or '*'.
class CTriStateExpression : public CExpression {
 public:
  bool Parse(QueryCursor& cursor, size_t item_start, int reserved) override;

 protected:
  using CExpression::CExpression;

  TriState value_ = TriState::Any;
};

// Some resource carries the attachment flag with value 0, non-zero, or any.
class CExpAttachment final : public CTriStateExpression {
 public:
  explicit CExpAttachment(CSRBase& database)
      : CTriStateExpression(database, kQualifierAttachment) {}
  bool Match(uint32_t note) override;
  std::u16string Serialize() const override;
  std::u16string Describe() const override;
};

// The note's markup holds an unfinished, a finished, or any to-do.
class CExpTodo final : public CTriStateExpression {
 public:
  explicit CExpTodo(CSRBase& database) : CTriStateExpression(database, kQualifierTodo) {}
  bool Match(uint32_t note) override;
  std::u16string Serialize() const override;
  std::u16string Describe() const override;
};

// Whether UTF-8 note markup holds a to-do of the kind: its first attribute
// after the element name says checked="true" (finished) or is missing or
// checked="false" (unfinished); any: the element occurs at all.
bool MarkupHasTodo(std::string_view markup, TriState kind);

// The note's markup holds encrypted text.
class CExpEncryption final : public CExpression {
 public:
  explicit CExpEncryption(CSRBase& database) : CExpression(database, kQualifierEncryption) {}
  bool Parse(QueryCursor& cursor, size_t item_start, int reserved) override;
  bool Match(uint32_t note) override;
  std::u16string Serialize() const override;
  std::u16string Describe() const override;
};

// The item of the id: the note itself, or a tag or notebook the note is in
// (also through the links kept for notes in the trash). What the item is
// (note, tag, notebook or none of them) is read once, with the value; a
// note is then tested through its own links.
class CExpByItemId final : public CExpression {
 public:
  explicit CExpByItemId(CSRBase& database) : CExpression(database, kQualifierId) {}
  bool Parse(QueryCursor& cursor, size_t item_start, int reserved) override;
  bool Match(uint32_t note) override;
  std::u16string Serialize() const override;
  std::u16string Describe() const override { return {}; }
  uint32_t uid() const { return uid_; }

 private:
  enum class Item { None, Note, Tag, Notebook };

  uint32_t uid_ = 0;
  Item item_ = Item::None;
};

// A qualifier the language names but does not implement: its parse fails.
class cExpNotImplemented final : public CExpression {
 public:
  explicit cExpNotImplemented(CSRBase& database) : CExpression(database, 0) {}
  bool Parse(QueryCursor& cursor, size_t item_start, int reserved) override;
  bool Match(uint32_t) override { return Result(false); }
  std::u16string Serialize() const override { return {}; }
  std::u16string Describe() const override { return {}; }
};

// A new expression of the kind, not negated; null for a kind that has none
// (notebook:, any: and numbers outside the table) or when memory runs out.
std::unique_ptr<CExpression> CreateExpression(CSRBase& database, uint32_t kind);

}  // namespace scrivora
