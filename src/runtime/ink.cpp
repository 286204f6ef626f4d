/*
 * Supplies the ink component for builds without one: a single stateless object whose every
 * operation returns 0 or null and clears any out-parameter it is given, so callers treat every ink
 * note as empty.
 */
#include "runtime/ink.h"

namespace scrivora {
namespace {

class CNoInkComponent final : public IInkComponent {
 public:
  const char16_t* SRInkCtrlClassNameW() override { return nullptr; }
  intptr_t SRInkCtrlWindowProc(uintptr_t, uint32_t, uintptr_t, intptr_t) override { return 0; }
  int SRInkCtrlGetVersionW(char16_t* buffer, int size) override {
    // The version text is empty but still terminated when there is room, so a caller reading the
    // buffer sees an empty string.
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  int SRInkCtrlGetPlainText(const char16_t*, const SRInkTextSink&, int* result) override {
    return Failed(result);
  }
  int SRInkCtrlGetSearchedText(const char16_t*, const SRInkTextSink&, int* result) override {
    return Failed(result);
  }
  SRInkHTMLExporter* SRInkHTMLExporterCreate(const SRInkReadStream&, int, int,
                                             int* band_count) override {
    if (band_count) *band_count = 0;
    return nullptr;
  }
  int SRInkHTMLExporterGetAttach(SRInkHTMLExporter*, int, const SRInkByteSink&) override {
    return 0;
  }
  int SRInkHTMLExporterGetRecoContent(SRInkHTMLExporter*, const SRInkTextSink&) override {
    return 0;
  }
  void SRInkHTMLExporterDelete(SRInkHTMLExporter*) override {}

 private:
  // Shared by both text operations: zeroes *result when given and returns 0.
  static int Failed(int* result) {
    if (result) *result = 0;
    return 0;
  }
};

}  // namespace

IInkComponent& NoInkComponent() {
  // A function-local static, initialised once on first call; every caller gets the same instance.
  static CNoInkComponent component;
  return component;
}

}  // namespace scrivora
