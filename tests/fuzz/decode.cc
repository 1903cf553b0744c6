// The body decoders under their cap. The first byte picks the decoder and
// the cap, the rest is the body: no body makes a decoder give more than the
// cap and one byte, a decoding within the cap does not change with a larger
// one, and the body, encoded, decodes back to itself.
#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <optional>
#include <string>

#include "fuzz.h"
#include "source/proxy/capture.h"

namespace {

using namespace pelwin;

using Decoder = std::optional<std::string> (*)(std::string_view, size_t);

std::string gzip(std::string_view in, bool zlibFormat) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, zlibFormat ? 15 : 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  fuzz::check(deflate(&z, Z_FINISH) == Z_STREAM_END, "zlib encodes");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string brotli(std::string_view in) {
  size_t n = BrotliEncoderMaxCompressedSize(in.size()) + 16;
  std::string out(n, '\0');
  fuzz::check(BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const uint8_t*>(in.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())) == BROTLI_TRUE,
              "brotli encodes");
  out.resize(n);
  return out;
}

std::string zstd(std::string_view in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 1);
  fuzz::check(!ZSTD_isError(n), "zstd encodes");
  out.resize(n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Decoder decoders[] = {proxy::decodeGzip, proxy::decodeDeflate, proxy::decodeBrotli, proxy::decodeZstd};
  const Decoder decode = decoders[data[0] & 3];
  // Small caps, so that bombs of every kind hit one.
  const size_t cap = size_t{1} << (4 + (data[0] >> 2) % 14);
  std::string_view body = fuzz::text(data + 1, size - 1);

  auto out = decode(body, cap);
  if (out) {
    fuzz::check(out->size() <= cap + 1, "no decoding goes beyond the cap and one byte");
    if (out->size() <= cap) {
      auto wide = decode(body, cap * 4);
      fuzz::check(wide && *wide == *out, "a decoding within the cap does not depend on it");
    }
  }

  const std::string encoded[] = {gzip(body, false), gzip(body, true), brotli(body), zstd(body)};
  auto back = decode(encoded[data[0] & 3], body.size());
  fuzz::check(back && *back == body, "an encoded body decodes back to itself");

  // The capture writer, cut or not, with the encoding named in the header.
  proxy::capWriter w(cap);
  w.Write(encoded[data[0] & 3]);
  static constexpr const char* names[] = {"gzip", "deflate", "br", "zstd"};
  auto [kept, cut] = w.finish(names[data[0] & 3]);
  fuzz::check(kept.size() <= cap, "the capture keeps no more than its cap");
  if (!cut && body.size() <= cap) fuzz::check(kept == body, "an uncut capture is shown decoded");
  return 0;
}
