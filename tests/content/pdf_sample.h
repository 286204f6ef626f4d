#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace scrivora::test {

// A PDF document with one page per text, each page showing its text (ASCII,
// no parentheses or backslashes) in Helvetica, with a correct
// cross-reference table; a comment of `padding` bytes after the header makes
// it as large as a test needs.
inline std::string MakePdfPages(const std::vector<std::string>& texts, size_t padding = 0) {
  std::string kids;
  for (size_t i = 0; i < texts.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(texts.size()) + " >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string stream = "BT /F1 24 Tf 72 700 Td (" + texts[i] + ") Tj ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                      std::to_string(5 + 2 * i) + " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
                      "\nendstream");
  }
  std::string pdf = "%PDF-1.4\n";
  if (padding) pdf += "%" + std::string(padding, 'x') + "\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\n";
  pdf += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A one-page PDF document showing `text`.
inline std::string MakePdf(const std::string& text, size_t padding = 0) {
  return MakePdfPages({text}, padding);
}

}  // namespace scrivora::test
