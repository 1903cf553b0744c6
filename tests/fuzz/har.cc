// HAR files: whatever the reader takes, the writer writes a file that reads
// back to the same flows, so a second save gives the same bytes as the
// first; and the shared records are the flows of the plain reading.
#include <memory>
#include <string>
#include <vector>

#include "export/har.h"
#include "fuzz.h"
#include "source/har/har.h"

namespace {

using namespace pelwin;

std::string write(const std::vector<capture::Flow>& flows) {
  std::vector<capture::FlowPtr> ptrs;
  ptrs.reserve(flows.size());
  for (const capture::Flow& f : flows) ptrs.push_back(std::make_shared<capture::Flow>(f));
  std::string out;
  auto r = exporter::WriteHAR(
      [&](std::string_view piece) -> base::Result<void> {
        out.append(piece);
        return {};
      },
      ptrs, exporter::HARMeta{.SavedAt = base::Time::fromUnix(1'700'000'000, 0)});
  fuzz::check(r.has_value(), "the writer never fails on a good sink");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto flows = har::Decode(fuzz::text(data, size));
  auto shared = har::DecodeShared(fuzz::text(data, size));
  fuzz::check(flows.has_value() == shared.has_value(), "both readings take the same documents");
  if (!flows) {
    fuzz::check(flows.error().text() == shared.error().text(), "both readings fail alike", flows.error().text(),
                shared.error().text());
    return 0;
  }
  fuzz::check(shared->size() == flows->size(), "both readings give as many flows");
  for (size_t i = 0; i < flows->size(); ++i) {
    fuzz::check(*(*shared)[i] == (*flows)[i], "both readings give the same flows");
  }
  std::string first = write(*flows);
  auto again = har::Decode(first);
  fuzz::check(again.has_value(), "a written file reads back", first, again ? "" : again.error().text());
  fuzz::check(again->size() == flows->size(), "as many flows come back as went out", first);
  for (size_t i = 0; i < flows->size(); ++i) {
    const capture::Flow& a = (*flows)[i];
    const capture::Flow& b = (*again)[i];
    fuzz::check(a.Req.Body == b.Req.Body && a.Resp.Body == b.Resp.Body, "bodies survive a save", first);
    fuzz::check(a.Req.BodyTruncated == b.Req.BodyTruncated && a.Resp.BodyTruncated == b.Resp.BodyTruncated,
                "truncation marks survive a save", first);
    // A URL that was read comes back as a URL, not as a text that no longer
    // parses.
    fuzz::check(a.Req.URL.has_value() == b.Req.URL.has_value() && a.Req.RawURL == b.Req.RawURL,
                "request URLs survive a save", a.Req.URL ? a.Req.URL->string() : a.Req.RawURL,
                b.Req.URL ? b.Req.URL->string() : b.Req.RawURL);
  }
  std::string second = write(*again);
  fuzz::check(second == first, "saving what was read gives the same file", first, second);
  return 0;
}
