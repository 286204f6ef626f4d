#pragma once

#include <cstddef>
#include <cstdint>

// The ink component: the operations through which handwritten (ink) notes are
// drawn in their control, cut into band images for HTML packages and asked
// for recognised words. Callers treat a zero result from any operation as
// empty ink (no bands, no text, an empty control) and retry nothing.
namespace scrivora {

// Records the caller passes. Each is a context pointer and a callback; the
// buffers the callbacks fill belong to the caller.

// Reads the next piece of the ink resource's bytes into `buffer` (at most
// `size` bytes); returns the count read, 0 at the end.
struct SRInkReadStream {
  void* context = nullptr;
  size_t (*read)(void* context, void* buffer, size_t size) = nullptr;
};
// Receives UTF-16 text.
struct SRInkTextSink {
  void* context = nullptr;
  void (*append)(void* context, const char16_t* text, size_t length) = nullptr;
};
// Receives bytes (a band as PNG).
struct SRInkByteSink {
  void* context = nullptr;
  void (*append)(void* context, const void* bytes, size_t count) = nullptr;
};

// An exporter made by SRInkHTMLExporterCreate; opaque to callers.
struct SRInkHTMLExporter;

// The component's operations, with the component library's names. Each
// returns non-zero (or a non-null exporter) on success. Implementations are
// thread-safe.
class IInkComponent {
 public:
  virtual ~IInkComponent() = default;

  // The class name under which the host registers the control's window class
  // (with SRInkCtrlWindowProc as its procedure); null without a control.
  virtual const char16_t* SRInkCtrlClassNameW() = 0;
  // The control's window procedure.
  virtual intptr_t SRInkCtrlWindowProc(uintptr_t window, uint32_t message, uintptr_t wparam,
                                       intptr_t lparam) = 0;
  // The component's version text in `buffer` (`size` units with the NUL).
  virtual int SRInkCtrlGetVersionW(char16_t* buffer, int size) = 0;
  // The plain text, or the searchable words, of an ink resource's
  // recognition text, delivered to `sink`.
  virtual int SRInkCtrlGetPlainText(const char16_t* recognition, const SRInkTextSink& sink,
                                    int* result) = 0;
  virtual int SRInkCtrlGetSearchedText(const char16_t* recognition, const SRInkTextSink& sink,
                                       int* result) = 0;

  // Reads an ink resource from `source` and cuts it into bands `band_width`
  // pixels wide and at most `band_height_limit` high (0: no limit for
  // either); *band_count receives the number of bands. Null on failure.
  virtual SRInkHTMLExporter* SRInkHTMLExporterCreate(const SRInkReadStream& source, int band_width,
                                                     int band_height_limit, int* band_count) = 0;
  // Band `band` (from 0) as PNG bytes.
  virtual int SRInkHTMLExporterGetAttach(SRInkHTMLExporter* exporter, int band,
                                         const SRInkByteSink& sink) = 0;
  // The recognised content as markup text (the caller strips it to text).
  virtual int SRInkHTMLExporterGetRecoContent(SRInkHTMLExporter* exporter,
                                              const SRInkTextSink& sink) = 0;
  // Releases an exporter; null is accepted.
  virtual void SRInkHTMLExporterDelete(SRInkHTMLExporter* exporter) = 0;
};

// The component as this build has it: no ink component is present, so every
// operation reports failure, ink notes show no ink and contribute no text,
// and nothing is written to the callers' sinks. Process-wide, stateless.
IInkComponent& NoInkComponent();

}  // namespace scrivora
