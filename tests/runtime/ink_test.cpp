/*
 * Calls every IInkComponent entry point on the object NoInkComponent returns. The sinks and the
 * read stream all count into one shared counter. Each output is preset to a non-zero value, so a
 * zeroed result is visible.
 */
#include "runtime/ink.h"

#include <gtest/gtest.h>

#include <string>

namespace scrivora {
namespace {

// Without the ink component every operation fails, outputs are zeroed and
// the caller's callbacks are never called.
TEST(InkTest, WithoutTheComponentEveryOperationFails) {
  IInkComponent& ink = NoInkComponent();
  int calls = 0;
  const SRInkTextSink text_sink{&calls,
                                [](void* c, const char16_t*, size_t) { ++*static_cast<int*>(c); }};
  const SRInkByteSink byte_sink{&calls,
                                [](void* c, const void*, size_t) { ++*static_cast<int*>(c); }};
  const SRInkReadStream source{&calls, [](void* c, void*, size_t) -> size_t {
                                 ++*static_cast<int*>(c);
                                 return 0;
                               }};

  EXPECT_EQ(ink.SRInkCtrlClassNameW(), nullptr);
  EXPECT_EQ(ink.SRInkCtrlWindowProc(1, 0x000C, 0, 0), 0);
  // Pre-filled, so the zero check below proves the call writes an empty string rather than leaving
  // the buffer as it was.
  char16_t version[8] = u"stale";
  EXPECT_EQ(ink.SRInkCtrlGetVersionW(version, 8), 0);
  EXPECT_EQ(version[0], 0);
  EXPECT_EQ(ink.SRInkCtrlGetVersionW(nullptr, 0), 0);

  // Set to 7 before each call, so the zero afterwards shows the call wrote it.
  int result = 7;
  EXPECT_EQ(ink.SRInkCtrlGetPlainText(u"<reco/>", text_sink, &result), 0);
  EXPECT_EQ(result, 0);
  result = 7;
  EXPECT_EQ(ink.SRInkCtrlGetSearchedText(u"<reco/>", text_sink, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ink.SRInkCtrlGetPlainText(nullptr, text_sink, nullptr), 0);

  int bands = 3;
  SRInkHTMLExporter* exporter = ink.SRInkHTMLExporterCreate(source, 600, 800, &bands);
  EXPECT_EQ(exporter, nullptr);
  EXPECT_EQ(bands, 0);
  // The null exporter is passed on, so each exporter call, Delete included, is shown to accept
  // null.
  EXPECT_EQ(ink.SRInkHTMLExporterGetAttach(exporter, 0, byte_sink), 0);
  EXPECT_EQ(ink.SRInkHTMLExporterGetRecoContent(exporter, text_sink), 0);
  ink.SRInkHTMLExporterDelete(exporter);

  EXPECT_EQ(calls, 0);
  // Every call returns the same object.
  EXPECT_EQ(&NoInkComponent(), &ink);
}

}  // namespace
}  // namespace scrivora
