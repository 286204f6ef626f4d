/*
 * Holds the XHTML entity names as one constant table, whose order is checked at compile time, and
 * looks names up in it. FindEntity bisects the table. LookupHtmlEntity tries the table first and
 * then a short list of extra names, so a name in both would resolve through the table. The narrow
 * overload only widens ASCII names into a fixed buffer and hands them to the wide one.
 * EntitySetPublicId and EntitySetFileName give the identifiers a DTD declares for each set, which
 * the validator matches external requests against. Nothing but constant data is shared, so calls
 * need no order and no locking.
 */
#include "content/html_entities.h"

#include <algorithm>

namespace scrivora::html {
namespace {

// Each row is a name, its character and the set that declares it. Rows must stay in strictly
// ascending ordinal order of the UTF-16 names, because FindEntity bisects this array. Ordinal
// order puts every uppercase-initial name before every lowercase one, so "Zeta" precedes "aacute".
// A row added out of place, or a duplicate name, stops the build at the first static_assert below,
// and any change to the count must also update the second.
constexpr Entity kEntities[] = {
    {u"AElig", 0x00C6, EntitySet::Latin1},    {u"Aacute", 0x00C1, EntitySet::Latin1},
    {u"Acirc", 0x00C2, EntitySet::Latin1},    {u"Agrave", 0x00C0, EntitySet::Latin1},
    {u"Alpha", 0x0391, EntitySet::Symbol},    {u"Aring", 0x00C5, EntitySet::Latin1},
    {u"Atilde", 0x00C3, EntitySet::Latin1},   {u"Auml", 0x00C4, EntitySet::Latin1},
    {u"Beta", 0x0392, EntitySet::Symbol},     {u"Ccedil", 0x00C7, EntitySet::Latin1},
    {u"Chi", 0x03A7, EntitySet::Symbol},      {u"Dagger", 0x2021, EntitySet::Special},
    {u"Delta", 0x0394, EntitySet::Symbol},    {u"ETH", 0x00D0, EntitySet::Latin1},
    {u"Eacute", 0x00C9, EntitySet::Latin1},   {u"Ecirc", 0x00CA, EntitySet::Latin1},
    {u"Egrave", 0x00C8, EntitySet::Latin1},   {u"Epsilon", 0x0395, EntitySet::Symbol},
    {u"Eta", 0x0397, EntitySet::Symbol},      {u"Euml", 0x00CB, EntitySet::Latin1},
    {u"Gamma", 0x0393, EntitySet::Symbol},    {u"Iacute", 0x00CD, EntitySet::Latin1},
    {u"Icirc", 0x00CE, EntitySet::Latin1},    {u"Igrave", 0x00CC, EntitySet::Latin1},
    {u"Iota", 0x0399, EntitySet::Symbol},     {u"Iuml", 0x00CF, EntitySet::Latin1},
    {u"Kappa", 0x039A, EntitySet::Symbol},    {u"Lambda", 0x039B, EntitySet::Symbol},
    {u"Mu", 0x039C, EntitySet::Symbol},       {u"Ntilde", 0x00D1, EntitySet::Latin1},
    {u"Nu", 0x039D, EntitySet::Symbol},       {u"OElig", 0x0152, EntitySet::Special},
    {u"Oacute", 0x00D3, EntitySet::Latin1},   {u"Ocirc", 0x00D4, EntitySet::Latin1},
    {u"Ograve", 0x00D2, EntitySet::Latin1},   {u"Omega", 0x03A9, EntitySet::Symbol},
    {u"Omicron", 0x039F, EntitySet::Symbol},  {u"Oslash", 0x00D8, EntitySet::Latin1},
    {u"Otilde", 0x00D5, EntitySet::Latin1},   {u"Ouml", 0x00D6, EntitySet::Latin1},
    {u"Phi", 0x03A6, EntitySet::Symbol},      {u"Pi", 0x03A0, EntitySet::Symbol},
    {u"Prime", 0x2033, EntitySet::Symbol},    {u"Psi", 0x03A8, EntitySet::Symbol},
    {u"Rho", 0x03A1, EntitySet::Symbol},      {u"Scaron", 0x0160, EntitySet::Special},
    {u"Sigma", 0x03A3, EntitySet::Symbol},    {u"THORN", 0x00DE, EntitySet::Latin1},
    {u"Tau", 0x03A4, EntitySet::Symbol},      {u"Theta", 0x0398, EntitySet::Symbol},
    {u"Uacute", 0x00DA, EntitySet::Latin1},   {u"Ucirc", 0x00DB, EntitySet::Latin1},
    {u"Ugrave", 0x00D9, EntitySet::Latin1},   {u"Upsilon", 0x03A5, EntitySet::Symbol},
    {u"Uuml", 0x00DC, EntitySet::Latin1},     {u"Xi", 0x039E, EntitySet::Symbol},
    {u"Yacute", 0x00DD, EntitySet::Latin1},   {u"Yuml", 0x0178, EntitySet::Special},
    {u"Zeta", 0x0396, EntitySet::Symbol},     {u"aacute", 0x00E1, EntitySet::Latin1},
    {u"acirc", 0x00E2, EntitySet::Latin1},    {u"acute", 0x00B4, EntitySet::Latin1},
    {u"aelig", 0x00E6, EntitySet::Latin1},    {u"agrave", 0x00E0, EntitySet::Latin1},
    {u"alefsym", 0x2135, EntitySet::Symbol},  {u"alpha", 0x03B1, EntitySet::Symbol},
    {u"amp", 0x0026, EntitySet::Special},     {u"and", 0x2227, EntitySet::Symbol},
    {u"ang", 0x2220, EntitySet::Symbol},      {u"apos", 0x0027, EntitySet::Special},
    {u"aring", 0x00E5, EntitySet::Latin1},    {u"asymp", 0x2248, EntitySet::Symbol},
    {u"atilde", 0x00E3, EntitySet::Latin1},   {u"auml", 0x00E4, EntitySet::Latin1},
    {u"bdquo", 0x201E, EntitySet::Special},   {u"beta", 0x03B2, EntitySet::Symbol},
    {u"brvbar", 0x00A6, EntitySet::Latin1},   {u"bull", 0x2022, EntitySet::Symbol},
    {u"cap", 0x2229, EntitySet::Symbol},      {u"ccedil", 0x00E7, EntitySet::Latin1},
    {u"cedil", 0x00B8, EntitySet::Latin1},    {u"cent", 0x00A2, EntitySet::Latin1},
    {u"chi", 0x03C7, EntitySet::Symbol},      {u"circ", 0x02C6, EntitySet::Special},
    {u"clubs", 0x2663, EntitySet::Symbol},    {u"cong", 0x2245, EntitySet::Symbol},
    {u"copy", 0x00A9, EntitySet::Latin1},     {u"crarr", 0x21B5, EntitySet::Symbol},
    {u"cup", 0x222A, EntitySet::Symbol},      {u"curren", 0x00A4, EntitySet::Latin1},
    {u"dArr", 0x21D3, EntitySet::Symbol},     {u"dagger", 0x2020, EntitySet::Special},
    {u"darr", 0x2193, EntitySet::Symbol},     {u"deg", 0x00B0, EntitySet::Latin1},
    {u"delta", 0x03B4, EntitySet::Symbol},    {u"diams", 0x2666, EntitySet::Symbol},
    {u"divide", 0x00F7, EntitySet::Latin1},   {u"eacute", 0x00E9, EntitySet::Latin1},
    {u"ecirc", 0x00EA, EntitySet::Latin1},    {u"egrave", 0x00E8, EntitySet::Latin1},
    {u"empty", 0x2205, EntitySet::Symbol},    {u"emsp", 0x2003, EntitySet::Special},
    {u"ensp", 0x2002, EntitySet::Special},    {u"epsilon", 0x03B5, EntitySet::Symbol},
    {u"equiv", 0x2261, EntitySet::Symbol},    {u"eta", 0x03B7, EntitySet::Symbol},
    {u"eth", 0x00F0, EntitySet::Latin1},      {u"euml", 0x00EB, EntitySet::Latin1},
    {u"euro", 0x20AC, EntitySet::Special},    {u"exist", 0x2203, EntitySet::Symbol},
    {u"fnof", 0x0192, EntitySet::Symbol},     {u"forall", 0x2200, EntitySet::Symbol},
    {u"frac12", 0x00BD, EntitySet::Latin1},   {u"frac14", 0x00BC, EntitySet::Latin1},
    {u"frac34", 0x00BE, EntitySet::Latin1},   {u"frasl", 0x2044, EntitySet::Symbol},
    {u"gamma", 0x03B3, EntitySet::Symbol},    {u"ge", 0x2265, EntitySet::Symbol},
    {u"gt", 0x003E, EntitySet::Special},      {u"hArr", 0x21D4, EntitySet::Symbol},
    {u"harr", 0x2194, EntitySet::Symbol},     {u"hearts", 0x2665, EntitySet::Symbol},
    {u"hellip", 0x2026, EntitySet::Symbol},   {u"iacute", 0x00ED, EntitySet::Latin1},
    {u"icirc", 0x00EE, EntitySet::Latin1},    {u"iexcl", 0x00A1, EntitySet::Latin1},
    {u"igrave", 0x00EC, EntitySet::Latin1},   {u"image", 0x2111, EntitySet::Symbol},
    {u"infin", 0x221E, EntitySet::Symbol},    {u"int", 0x222B, EntitySet::Symbol},
    {u"iota", 0x03B9, EntitySet::Symbol},     {u"iquest", 0x00BF, EntitySet::Latin1},
    {u"isin", 0x2208, EntitySet::Symbol},     {u"iuml", 0x00EF, EntitySet::Latin1},
    {u"kappa", 0x03BA, EntitySet::Symbol},    {u"lArr", 0x21D0, EntitySet::Symbol},
    {u"lambda", 0x03BB, EntitySet::Symbol},   {u"lang", 0x2329, EntitySet::Symbol},
    {u"laquo", 0x00AB, EntitySet::Latin1},    {u"larr", 0x2190, EntitySet::Symbol},
    {u"lceil", 0x2308, EntitySet::Symbol},    {u"ldquo", 0x201C, EntitySet::Special},
    {u"le", 0x2264, EntitySet::Symbol},       {u"lfloor", 0x230A, EntitySet::Symbol},
    {u"lowast", 0x2217, EntitySet::Symbol},   {u"loz", 0x25CA, EntitySet::Symbol},
    {u"lrm", 0x200E, EntitySet::Special},     {u"lsaquo", 0x2039, EntitySet::Special},
    {u"lsquo", 0x2018, EntitySet::Special},   {u"lt", 0x003C, EntitySet::Special},
    {u"macr", 0x00AF, EntitySet::Latin1},     {u"mdash", 0x2014, EntitySet::Special},
    {u"micro", 0x00B5, EntitySet::Latin1},    {u"middot", 0x00B7, EntitySet::Latin1},
    {u"minus", 0x2212, EntitySet::Symbol},    {u"mu", 0x03BC, EntitySet::Symbol},
    {u"nabla", 0x2207, EntitySet::Symbol},    {u"nbsp", 0x00A0, EntitySet::Latin1},
    {u"ndash", 0x2013, EntitySet::Special},   {u"ne", 0x2260, EntitySet::Symbol},
    {u"ni", 0x220B, EntitySet::Symbol},       {u"not", 0x00AC, EntitySet::Latin1},
    {u"notin", 0x2209, EntitySet::Symbol},    {u"nsub", 0x2284, EntitySet::Symbol},
    {u"ntilde", 0x00F1, EntitySet::Latin1},   {u"nu", 0x03BD, EntitySet::Symbol},
    {u"oacute", 0x00F3, EntitySet::Latin1},   {u"ocirc", 0x00F4, EntitySet::Latin1},
    {u"oelig", 0x0153, EntitySet::Special},   {u"ograve", 0x00F2, EntitySet::Latin1},
    {u"oline", 0x203E, EntitySet::Symbol},    {u"omega", 0x03C9, EntitySet::Symbol},
    {u"omicron", 0x03BF, EntitySet::Symbol},  {u"oplus", 0x2295, EntitySet::Symbol},
    {u"or", 0x2228, EntitySet::Symbol},       {u"ordf", 0x00AA, EntitySet::Latin1},
    {u"ordm", 0x00BA, EntitySet::Latin1},     {u"oslash", 0x00F8, EntitySet::Latin1},
    {u"otilde", 0x00F5, EntitySet::Latin1},   {u"otimes", 0x2297, EntitySet::Symbol},
    {u"ouml", 0x00F6, EntitySet::Latin1},     {u"para", 0x00B6, EntitySet::Latin1},
    {u"part", 0x2202, EntitySet::Symbol},     {u"permil", 0x2030, EntitySet::Special},
    {u"perp", 0x22A5, EntitySet::Symbol},     {u"phi", 0x03C6, EntitySet::Symbol},
    {u"pi", 0x03C0, EntitySet::Symbol},       {u"piv", 0x03D6, EntitySet::Symbol},
    {u"plusmn", 0x00B1, EntitySet::Latin1},   {u"pound", 0x00A3, EntitySet::Latin1},
    {u"prime", 0x2032, EntitySet::Symbol},    {u"prod", 0x220F, EntitySet::Symbol},
    {u"prop", 0x221D, EntitySet::Symbol},     {u"psi", 0x03C8, EntitySet::Symbol},
    {u"quot", 0x0022, EntitySet::Special},    {u"rArr", 0x21D2, EntitySet::Symbol},
    {u"radic", 0x221A, EntitySet::Symbol},    {u"rang", 0x232A, EntitySet::Symbol},
    {u"raquo", 0x00BB, EntitySet::Latin1},    {u"rarr", 0x2192, EntitySet::Symbol},
    {u"rceil", 0x2309, EntitySet::Symbol},    {u"rdquo", 0x201D, EntitySet::Special},
    {u"real", 0x211C, EntitySet::Symbol},     {u"reg", 0x00AE, EntitySet::Latin1},
    {u"rfloor", 0x230B, EntitySet::Symbol},   {u"rho", 0x03C1, EntitySet::Symbol},
    {u"rlm", 0x200F, EntitySet::Special},     {u"rsaquo", 0x203A, EntitySet::Special},
    {u"rsquo", 0x2019, EntitySet::Special},   {u"sbquo", 0x201A, EntitySet::Special},
    {u"scaron", 0x0161, EntitySet::Special},  {u"sdot", 0x22C5, EntitySet::Symbol},
    {u"sect", 0x00A7, EntitySet::Latin1},     {u"shy", 0x00AD, EntitySet::Latin1},
    {u"sigma", 0x03C3, EntitySet::Symbol},    {u"sigmaf", 0x03C2, EntitySet::Symbol},
    {u"sim", 0x223C, EntitySet::Symbol},      {u"spades", 0x2660, EntitySet::Symbol},
    {u"sub", 0x2282, EntitySet::Symbol},      {u"sube", 0x2286, EntitySet::Symbol},
    {u"sum", 0x2211, EntitySet::Symbol},      {u"sup", 0x2283, EntitySet::Symbol},
    {u"sup1", 0x00B9, EntitySet::Latin1},     {u"sup2", 0x00B2, EntitySet::Latin1},
    {u"sup3", 0x00B3, EntitySet::Latin1},     {u"supe", 0x2287, EntitySet::Symbol},
    {u"szlig", 0x00DF, EntitySet::Latin1},    {u"tau", 0x03C4, EntitySet::Symbol},
    {u"there4", 0x2234, EntitySet::Symbol},   {u"theta", 0x03B8, EntitySet::Symbol},
    {u"thetasym", 0x03D1, EntitySet::Symbol}, {u"thinsp", 0x2009, EntitySet::Special},
    {u"thorn", 0x00FE, EntitySet::Latin1},    {u"tilde", 0x02DC, EntitySet::Special},
    {u"times", 0x00D7, EntitySet::Latin1},    {u"trade", 0x2122, EntitySet::Symbol},
    {u"uArr", 0x21D1, EntitySet::Symbol},     {u"uacute", 0x00FA, EntitySet::Latin1},
    {u"uarr", 0x2191, EntitySet::Symbol},     {u"ucirc", 0x00FB, EntitySet::Latin1},
    {u"ugrave", 0x00F9, EntitySet::Latin1},   {u"uml", 0x00A8, EntitySet::Latin1},
    {u"upsih", 0x03D2, EntitySet::Symbol},    {u"upsilon", 0x03C5, EntitySet::Symbol},
    {u"uuml", 0x00FC, EntitySet::Latin1},     {u"weierp", 0x2118, EntitySet::Symbol},
    {u"xi", 0x03BE, EntitySet::Symbol},       {u"yacute", 0x00FD, EntitySet::Latin1},
    {u"yen", 0x00A5, EntitySet::Latin1},      {u"yuml", 0x00FF, EntitySet::Latin1},
    {u"zeta", 0x03B6, EntitySet::Symbol},     {u"zwj", 0x200D, EntitySet::Special},
    {u"zwnj", 0x200C, EntitySet::Special},
};

// Runs at compile time. Each name must compare strictly less than the next, so two equal
// neighbours fail as surely as a reversed pair. The u16string_view operator< compares code units
// one by one, the same order the lookup's comparator uses.
constexpr bool SortedByName() {
  for (size_t i = 1; i < std::size(kEntities); ++i) {
    if (!(kEntities[i - 1].name < kEntities[i].name)) return false;
  }
  return true;
}
// If this held false, lower_bound in FindEntity could step past a name that is present and report
// it missing.
static_assert(SortedByName(), "lookups bisect the table");
// Pins the row count, so a row lost or added by accident is caught even when the order still
// holds.
static_assert(std::size(kEntities) == 253);

}  // namespace

// The span views the static array itself: nothing is copied, and the view stays valid for the
// whole run.
std::span<const Entity> Entities() {
  return kEntities;
}

// lower_bound returns the first row whose name is not less than `name`. That row is the result
// only when its name is exactly equal, so "sup" finds "sup" while the prefix "su" lands on "sub"
// and gives null. An empty name lands on the first row and gives null too. Matching is
// case-sensitive: "AMP" is not "amp".
const Entity* FindEntity(std::u16string_view name) {
  const auto* it =
      std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                       [](const Entity& e, std::u16string_view n) { return e.name < n; });
  return it != std::end(kEntities) && it->name == name ? it : nullptr;
}

// Special has no return inside the switch and breaks out to the final return. A value outside the
// three enumerators reaches that return as well, so the function returns on every path.
std::u16string_view EntitySetPublicId(EntitySet set) {
  switch (set) {
    case EntitySet::Latin1:
      return u"-//W3C//ENTITIES Latin 1 for XHTML//EN";
    case EntitySet::Symbol:
      return u"-//W3C//ENTITIES Symbols for XHTML//EN";
    case EntitySet::Special:
      break;
  }
  return u"-//W3C//ENTITIES Special for XHTML//EN";
}

// Laid out like EntitySetPublicId: Special and any value outside the enumeration share the final
// return. LocalDataFileFor appends these names to the DTD's folder to build the addresses it
// serves. It also looks each name up among the embedded files, so a name here must match an
// embedded file's name.
std::u16string_view EntitySetFileName(EntitySet set) {
  switch (set) {
    case EntitySet::Latin1:
      return u"xhtml-lat1.ent";
    case EntitySet::Symbol:
      return u"xhtml-symbol.ent";
    case EntitySet::Special:
      break;
  }
  return u"xhtml-special.ent";
}

}  // namespace scrivora::html

namespace scrivora {
namespace {

// A name outside XHTML 1.0, with its character. It is kept apart from kEntities, so Entities() and
// FindEntity never yield it.
struct ExtraEntity {
  std::u16string_view name;
  char16_t character;
};
// Searched linearly and only after FindEntity fails, so order here does not matter. A name that
// also appeared in kEntities would never be reached here.
constexpr ExtraEntity kExtraEntities[] = {
    {u"epsi", 0x03B5},
    {u"hyphen", 0x00AD},
    {u"phiv", 0x03D5},
};
// Must be at least the longest name in both tables: the narrow LookupHtmlEntity refuses any longer
// name before looking, and sizes its buffer with this value. The extra names are at most six
// characters, so the XHTML table sets the bound.
constexpr size_t kLongestName = 8;  // "thetasym"

}  // namespace

// An XHTML name wins over an extra one. Both searches compare whole names, so a name still
// carrying its "&" or ";" finds nothing. Only the character comes back; the caller learns nothing
// of the set.
std::optional<char16_t> LookupHtmlEntity(std::u16string_view name) {
  if (const html::Entity* entity = html::FindEntity(name)) return entity->character;
  for (const ExtraEntity& extra : kExtraEntities) {
    if (extra.name == name) return extra.character;
  }
  return std::nullopt;
}

// Names in both tables are ASCII, so a name with a byte at or above 0x80 cannot match and is
// refused without widening. For example, "copy" widens to u"copy" and finds its row, while an
// empty name or the nine-character "thetasymx" returns nullopt at once.
std::optional<char16_t> LookupHtmlEntity(std::string_view name) {
  if (name.empty() || name.size() > kLongestName) return std::nullopt;
  // Left uninitialised. Only the first name.size() elements are written and read, and the length
  // check above keeps every index inside the buffer.
  char16_t wide[kLongestName];
  for (size_t i = 0; i < name.size(); ++i) {
    // Checked per byte inside the copy loop, so a refused name stops the copy at its first
    // non-ASCII byte.
    if (static_cast<unsigned char>(name[i]) >= 0x80) return std::nullopt;  // every name is ASCII
    wide[i] = static_cast<char16_t>(name[i]);
  }
  // The view points into this stack buffer, which lives until the wide lookup returns. The result
  // is a plain character, so nothing refers to the buffer afterwards.
  return LookupHtmlEntity(std::u16string_view(wide, name.size()));
}

}  // namespace scrivora
