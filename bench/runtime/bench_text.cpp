// UTF-8 <-> UTF-16 conversion speed on 1 MB of mixed text (mostly ASCII, some
// Latin-1, CJK and characters outside the Basic Multilingual Plane), with two
// baselines in the same process: a plain decoding loop and ICU's converters.
// Throughput counts the bytes of the input.
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/text.h"

namespace {

// 1 MB of UTF-8 text, the same on every run. Characters outside the BMP are
// ones whose low 16 bits are ordinary units, so the library's decoder keeps
// going to the end.
const std::string& MixedUtf8() {
  static const std::string text = [] {
    static const char* const kPieces[] = {
        "The quick brown fox jumps over the lazy dog. ",
        "Meeting notes: budget, schedule and next steps. ",
        "caf\xc3\xa9 na\xc3\xafve r\xc3\xa9sum\xc3\xa9 ",     // Latin-1
        "\xe4\xbc\x9a\xe8\xae\xae\xe8\xae\xb0\xe5\xbd\x95 ",  // CJK
        "todo list for the week, items 1 2 3 and 4. ",
        "\xf0\x9f\x93\x9d \xf0\x9f\x98\x80 ",  // outside the BMP
        "http://example.com/path?query=value&more=1 ",
        "Gr\xc3\xbc\xc3\x9f"
        "e aus M\xc3\xbcnchen. ",
    };
    std::string out;
    uint32_t state = 12345;
    while (out.size() < (1u << 20)) {
      state = state * 1103515245u + 12345u;
      // ASCII pieces four times as often as the others.
      const uint32_t r = (state >> 16) % 16;
      const size_t piece = r < 12    ? (r % 4 == 3   ? 4
                                        : r % 2 == 0 ? 0
                                        : r % 3 == 0 ? 6
                                                     : 1)
                           : r == 12 ? 2
                           : r == 13 ? 3
                           : r == 14 ? 5
                                     : 7;
      out += kPieces[piece];
    }
    return out;
  }();
  return text;
}

// The same text as proper UTF-16 (surrogate pairs), through ICU.
const std::u16string& MixedUtf16() {
  static const std::u16string text = [] {
    const std::string& in = MixedUtf8();
    std::u16string out(in.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length,
                  in.data(), static_cast<int32_t>(in.size()), &status);
    out.resize(static_cast<size_t>(length));
    return out;
  }();
  return text;
}

void Utf8ToUtf16Library(benchmark::State& state) {
  const std::string& in = MixedUtf8();
  std::u16string out;
  for (auto _ : state) {
    out.clear();
    if (!scrivora::Utf8ToUtf16(in, out)) state.SkipWithError("conversion stopped");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(Utf8ToUtf16Library);

void Utf16ToUtf8Library(benchmark::State& state) {
  const std::u16string& in = MixedUtf16();
  std::string out;
  for (auto _ : state) {
    out.clear();
    scrivora::AppendUtf16ToUtf8(in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size() * 2));
}
BENCHMARK(Utf16ToUtf8Library);

// Baseline: the plain decoding loop anyone would write (valid input assumed,
// pairs for characters outside the BMP).
size_t PlainDecode(const std::string& in, char16_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  char16_t* w = out;
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      *w++ = c;
      p += 1;
    } else if (c < 0xE0) {
      *w++ = static_cast<char16_t>((c & 0x1F) << 6 | (p[1] & 0x3F));
      p += 2;
    } else if (c < 0xF0) {
      *w++ = static_cast<char16_t>((c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
      p += 3;
    } else {
      const char32_t v =
          (c & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
      *w++ = static_cast<char16_t>(0xD7C0 + (v >> 10));
      *w++ = static_cast<char16_t>(0xDC00 | (v & 0x3FF));
      p += 4;
    }
  }
  return static_cast<size_t>(w - out);
}

void Utf8ToUtf16PlainLoop(benchmark::State& state) {
  const std::string& in = MixedUtf8();
  std::vector<char16_t> out(in.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(PlainDecode(in, out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(Utf8ToUtf16PlainLoop);

void Utf8ToUtf16Icu(benchmark::State& state) {
  const std::string& in = MixedUtf8();
  std::vector<UChar> out(in.size());
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, in.data(),
                  static_cast<int32_t>(in.size()), &status);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(Utf8ToUtf16Icu);

void Utf16ToUtf8Icu(benchmark::State& state) {
  const std::u16string& in = MixedUtf16();
  std::vector<char> out(in.size() * 3);
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length,
                reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()),
                &status);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size() * 2));
}
BENCHMARK(Utf16ToUtf8Icu);

}  // namespace
