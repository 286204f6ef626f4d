// The conversion exports: SRML to HTML for showing a note, HTML to SRML for
// storing an edit, each with the callback class that reaches the caller's
// delegates. Both report exceptions through the caller's error record.
#include <cerrno>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "api/frame.h"
#include "api/marshal.h"
#include "content/html_sanitizer.h"
#include "content/srml_to_html.h"
#include "platform/sys_string.h"
#include "platform/system_error.h"
#include "runtime/text.h"
#include "scrivora/scrivora.h"

namespace scrivora::api {
namespace {

// The code an error record gets when an exception stopped a conversion.
constexpr int32_t kConversionException = 4;

// Code 4 and the system's message for the last error in the record.
void RecordException(SR_ERROR_RECORD* error) noexcept {
  if (!error) return;
  error->code = kConversionException;
  // Any text already here was written by this call (Prepare cleared the
  // record), so it is ours to free.
  platform::SysFreeString(error->text);
  error->text = NewBstr(Utf8ToUtf16(platform::SystemErrorMessage(errno)));
}

// Runs a conversion; when it throws, the record tells and the result is
// false.
template <class F>
SR_BOOL ConvertFrame(SR_ERROR_RECORD* error, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    ReportException(std::current_exception());
    RecordException(error);
    return 0;
  }
}

// A system string lent to a delegate by reference: allocated for the call,
// read back and freed afterwards (whatever the delegate left there).
class LentString {
 public:
  explicit LentString(std::u16string_view text) : bstr_(NewBstr(text)) {
    if (!bstr_) throw std::bad_alloc();
  }
  ~LentString() { platform::SysFreeString(bstr_); }
  LentString(const LentString&) = delete;
  LentString& operator=(const LentString&) = delete;

  SR_BSTR* get() { return &bstr_; }
  std::u16string text() const {
    return bstr_ ? std::u16string(bstr_, platform::SysStringLen(bstr_)) : std::u16string();
  }

 private:
  SR_BSTR bstr_;
};

// A UTF-8 block in the task allocator, the NUL included in `bytes`.
char* NewTaskBytes(const std::string& bytes) {
  auto* block = static_cast<char*>(platform::CoTaskMemAlloc(bytes.size()));
  if (!block) throw std::bad_alloc();
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

// SRML to HTML for the user interface: images, audio, PDF and encrypted
// blocks go to its delegates; media and check boxes are left as they are.
class CSRMLtoHTMLDotNetCallback final : public ISRMLtoHTMLCallback {
 public:
  CSRMLtoHTMLDotNetCallback(SR_SRML_IMAGE_DELEGATE image, SR_SRML_RESOURCE_HTML_DELEGATE audio,
                            SR_SRML_RESOURCE_HTML_DELEGATE pdf, SR_SRML_CRYPT_DELEGATE crypt)
      : image_(image), audio_(audio), pdf_(pdf), crypt_(crypt) {}

  void OnCrypt(std::u16string_view text, int32_t number, std::u16string_view hint,
               std::u16string_view cipher, std::u16string_view length) override {
    if (!crypt_) return;
    const std::u16string t(text), h(hint), c(cipher), l(length);
    crypt_(t.c_str(), number, h.c_str(), c.c_str(), l.c_str());
  }
  void OnMedia(std::span<const std::u16string>, std::u16string&) override {}
  void OnImage(std::u16string& source, int32_t& width) override {
    if (!image_) return;
    LentString lent(source);
    image_(lent.get(), &width);
    source = lent.text();
  }
  void OnAudio(std::u16string_view hash, std::u16string& html) override {
    ResourceHtml(audio_, hash, html);
  }
  void OnPdf(std::u16string_view hash, std::u16string& html) override {
    ResourceHtml(pdf_, hash, html);
  }
  void OnTodo(bool, int32_t, std::u16string&) override {}

 private:
  static void ResourceHtml(SR_SRML_RESOURCE_HTML_DELEGATE delegate, std::u16string_view hash,
                           std::u16string& html) {
    if (!delegate) return;
    LentString lent_hash(hash), lent_html(html);
    delegate(lent_hash.get(), lent_html.get());
    html = lent_html.text();
  }

  SR_SRML_IMAGE_DELEGATE image_;
  SR_SRML_RESOURCE_HTML_DELEGATE audio_, pdf_;
  SR_SRML_CRYPT_DELEGATE crypt_;
};

// The sanitiser's questions to the user interface.
class CHTMLtoSRMLDotNetCallback final : public sanitization::IResourceLoader {
 public:
  CHTMLtoSRMLDotNetCallback(SR_HTML_RESOURCE_DELEGATE resource, SR_HTML_CRYPT_DELEGATE crypt)
      : resource_(resource), crypt_(crypt) {}

  int32_t LoadResource(std::u16string_view address, std::u16string& hash,
                       std::u16string& type) override {
    if (!resource_) return sanitization::kLoadAsImage;
    LentString lent_address(address), lent_hash(hash), lent_type(type);
    const int32_t answer = resource_(lent_address.get(), lent_hash.get(), lent_type.get());
    hash = lent_hash.text();
    type = lent_type.text();
    return answer;
  }
  bool GetCrypt(uint32_t number, std::u16string& text, std::u16string& hint, std::u16string& cipher,
                std::u16string& length) override {
    if (!crypt_) return true;
    LentString t(text), h(hint), c(cipher), l(length);
    crypt_(static_cast<int32_t>(number), t.get(), h.get(), c.get(), l.get());
    text = t.text();
    hint = h.text();
    cipher = c.text();
    length = l.text();
    return true;
  }

 private:
  SR_HTML_RESOURCE_DELEGATE resource_;
  SR_HTML_CRYPT_DELEGATE crypt_;
};

// Clears the out-parameters and the record before a conversion. A text left
// in the record by an earlier call belongs to the caller and is not freed.
void Prepare(char** out, uint32_t* length, SR_ERROR_RECORD* error) {
  if (out) *out = nullptr;
  if (length) *length = 0;
  if (error) {
    error->code = 0;
    error->text = nullptr;
  }
}

// Hands a result over when it fits the length field.
void HandOut(const std::string& bytes, char** out, uint32_t* length) {
  if (bytes.empty() || bytes.size() > UINT32_MAX || !out) return;
  *out = NewTaskBytes(bytes);
  if (length) *length = static_cast<uint32_t>(bytes.size());
}

}  // namespace
}  // namespace scrivora::api

namespace api = scrivora::api;

SR_API SR_BOOL SR_CALL ConvertSRMLtoHTML(const char* srml, char** html,
                                         SR_SRML_IMAGE_DELEGATE image,
                                         SR_SRML_RESOURCE_HTML_DELEGATE audio,
                                         SR_SRML_RESOURCE_HTML_DELEGATE pdf,
                                         SR_SRML_CRYPT_DELEGATE crypt, uint32_t* length,
                                         SR_ERROR_RECORD* error) {
  api::Prepare(html, length, error);
  if (!srml || !*srml || !html) return 0;
  return api::ConvertFrame(error, [&]() -> SR_BOOL {
    api::CSRMLtoHTMLDotNetCallback callback(image, audio, pdf, crypt);
    scrivora::CSRMLtoHTMLConverter converter;
    std::string out;
    if (!converter.Convert(callback, srml, out, 0)) return 0;
    api::HandOut(out, html, length);
    return *html != nullptr;
  });
}

SR_API SR_BOOL SR_CALL ConvertHTMLtoSRML(const char* html, char** srml, uint32_t* length,
                                         SR_HTML_RESOURCE_DELEGATE resource,
                                         SR_HTML_CRYPT_DELEGATE crypt, SR_ERROR_RECORD* error) {
  api::Prepare(srml, length, error);
  if (!html || !*html || !srml) return 0;
  return api::ConvertFrame(error, [&]() -> SR_BOOL {
    api::CHTMLtoSRMLDotNetCallback loader(resource, crypt);
    scrivora::sanitization::CSanitizer sanitizer;
    std::string out;
    const auto result = sanitizer.Convert(html, loader, out);
    if (result == scrivora::sanitization::ResultException) api::RecordException(error);
    // Only valid SRML is a success: any other outcome would have the caller
    // store nothing (or an invalid note) in place of the user's text.
    api::HandOut(out, srml, length);
    return result == scrivora::sanitization::ResultOk && *srml != nullptr;
  });
}
