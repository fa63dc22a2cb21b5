// Editor exports: arbitrary paths, run names, rates, start timecodes and
// kept spans through every text export, each read back by a parser of its
// format (libxml2 for the XML ones); the file's path must come back whole.

#include <fuzzer/FuzzedDataProvider.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "edl_reader.h"
#include "exports/csv.h"
#include "exports/edl.h"
#include "exports/escape.h"
#include "exports/fcpxml.h"
#include "exports/kdenlive.h"
#include "exports/mlt.h"
#include "exports/otio.h"
#include "exports/review.h"
#include "exports/xmeml.h"
#include "model/clock.h"
#include "output/records.h"
#include "base/utf8.h"

namespace {

// Walks a JSON text strictly and collects every string value of the key
// "target_url", in order.
struct json_walk {
  std::string_view s;
  std::size_t at = 0;
  std::vector<std::string> urls;
  std::vector<std::string> names;

  void ws() {
    while (at < s.size() &&
           (s[at] == ' ' || s[at] == '\t' || s[at] == '\r' || s[at] == '\n'))
      ++at;
  }
  char peek() {
    ws();
    FUZZ_CHECK(at < s.size());
    return s[at];
  }
  void need(char c) {
    FUZZ_CHECK(peek() == c);
    ++at;
  }
  std::string string() {
    need('"');
    std::string out;
    for (;;) {
      FUZZ_CHECK(at < s.size());
      const char c = s[at++];
      if (c == '"') break;
      FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
      if (c != '\\') {
        out += c;
        continue;
      }
      FUZZ_CHECK(at < s.size());
      const char e = s[at++];
      const std::string_view shorts = "\"\"\\\\b\bt\tn\nf\fr\r//";
      const std::size_t k = shorts.find(e);
      if (k != std::string_view::npos && k % 2 == 0) {
        out += shorts[k + 1];
        continue;
      }
      FUZZ_CHECK(e == 'u' && at + 4 <= s.size());
      const unsigned code =
          std::stoul(std::string(s.substr(at, 4)), nullptr, 16);
      at += 4;
      FUZZ_CHECK(code < 0x20);  // the writer escapes controls alone
      out += static_cast<char>(code);
    }
    FUZZ_CHECK(code_points(out).has_value());
    return out;
  }
  void value(std::string_view key) {
    const char c = peek();
    if (c == '{') {
      ++at;
      if (peek() == '}') return void(++at);
      for (;;) {
        const std::string k = string();
        need(':');
        value(k);
        if (peek() == '}') return void(++at);
        need(',');
      }
    }
    if (c == '[') {
      ++at;
      if (peek() == ']') return void(++at);
      for (;;) {
        value("");
        if (peek() == ']') return void(++at);
        need(',');
      }
    }
    if (c == '"') {
      std::string v = string();
      if (key == "target_url")
        urls.push_back(std::move(v));
      else if (key == "name")
        names.push_back(std::move(v));
      return;
    }
    for (std::string_view lit : {"null", "true", "false"})
      if (s.substr(at, lit.size()) == lit) return void(at += lit.size());
    const std::size_t end = s.find_first_not_of("-+.eE0123456789", at);
    FUZZ_CHECK(end != at && end != std::string_view::npos);
    const std::string number(s.substr(at, end - at));
    char* stop = nullptr;
    const double d = std::strtod(number.c_str(), &stop);
    FUZZ_CHECK(*stop == '\0' && std::isfinite(d));
    at = end;
  }
};

std::string percent_decode(std::string_view url) {
  std::string out;
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] != '%') {
      out += url[i];
      continue;
    }
    FUZZ_CHECK(i + 2 < url.size());
    out += static_cast<char>(
        std::stoi(std::string(url.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

// Well-formed XML, or the input that is not.
xmlDocPtr parse_xml(const std::string& text) {
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()),
                                "export.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR |
                                    XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS);
  FUZZ_CHECK(doc != nullptr);
  return doc;
}

// The text of the first MLT property named "resource".
std::string first_resource(xmlNodePtr n) {
  for (; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE &&
        std::strcmp(reinterpret_cast<const char*>(n->name), "property") == 0) {
      xmlChar* name = xmlGetProp(n, reinterpret_cast<const xmlChar*>("name"));
      const bool hit =
          name && std::strcmp(reinterpret_cast<char*>(name), "resource") == 0;
      xmlFree(name);
      if (hit) {
        xmlChar* text = xmlNodeGetContent(n);
        std::string out(reinterpret_cast<char*>(text));
        xmlFree(text);
        return out;
      }
    }
    std::string inner = first_resource(n->children);
    if (!inner.empty()) return inner;
  }
  return "";
}

// The text of every element `tag`, in document order; with `name`, only
// of those whose attribute "name" is that.
std::vector<std::string> texts_of(xmlNodePtr n, const char* tag,
                                  const char* name) {
  std::vector<std::string> out;
  for (; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE &&
        std::strcmp(reinterpret_cast<const char*>(n->name), tag) == 0) {
      bool hit = name == nullptr;
      if (!hit) {
        xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>("name"));
        hit = v && std::strcmp(reinterpret_cast<char*>(v), name) == 0;
        xmlFree(v);
      }
      if (hit) {
        xmlChar* text = xmlNodeGetContent(n);
        out.emplace_back(reinterpret_cast<char*>(text));
        xmlFree(text);
      }
    }
    for (std::string& t : texts_of(n->children, tag, name))
      out.push_back(std::move(t));
  }
  return out;
}

// What an XML reader gives back of a text the writer escaped.
std::string as_xml_reads(std::string_view s) {
  const std::string utf8 = decode_utf8(s);
  const auto cps = code_points(utf8);
  std::string out;
  for (char32_t c : *cps) {
    const bool allowed = c == '\t' || c == '\n' || c == '\r' ||
                         (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
    append_utf8(out, allowed ? c : 0xFFFD);
  }
  return out;
}

// Elements of a document by tag name, in document order.
void elements(xmlNodePtr n, const char* tag, std::vector<xmlNodePtr>& out) {
  for (; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE &&
        std::strcmp(reinterpret_cast<const char*>(n->name), tag) == 0)
      out.push_back(n);
    elements(n->children, tag, out);
  }
}

std::string attribute(xmlNodePtr n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  FUZZ_CHECK(v != nullptr);
  std::string out(reinterpret_cast<char*>(v));
  xmlFree(v);
  return out;
}

// An FCPXML time, "a/bs" or "as", as a fraction.
struct ratio {
  long long num, den;
};
ratio fcp_time(const std::string& t) {
  FUZZ_CHECK(t.size() >= 2 && t.back() == 's');
  const std::size_t slash = t.find('/');
  if (slash == std::string::npos) return {std::stoll(t), 1};
  const ratio r = {std::stoll(t.substr(0, slash)),
                   std::stoll(t.substr(slash + 1))};
  FUZZ_CHECK(r.den > 1);
  return r;
}

// Checks that `t` is a whole number of `frame` durations.
void on_grid(const std::string& t, const std::string& frame) {
  const ratio a = fcp_time(t), f = fcp_time(frame);
  FUZZ_CHECK(a.num >= 0 && f.num > 0);
  FUZZ_CHECK((static_cast<__int128>(a.num) * f.den) %
                 (static_cast<__int128>(a.den) * f.num) ==
             0);
}

// Every FCPXML time on the grid of the format it is counted in, and every
// reference naming an element.
void check_fcpxml(xmlDocPtr doc) {
  std::vector<xmlNodePtr> formats, assets, clips, sequences;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  elements(root, "format", formats);
  elements(root, "asset", assets);
  elements(root, "asset-clip", clips);
  elements(root, "sequence", sequences);
  auto find = [](const std::vector<xmlNodePtr>& in, const std::string& id) {
    for (xmlNodePtr n : in)
      if (attribute(n, "id") == id) return n;
    FUZZ_CHECK(!"a reference names no element");
    return static_cast<xmlNodePtr>(nullptr);
  };
  FUZZ_CHECK(sequences.size() == 1);
  const std::string seq_frame = attribute(
      find(formats, attribute(sequences[0], "format")), "frameDuration");
  on_grid(attribute(sequences[0], "duration"), seq_frame);
  for (xmlNodePtr a : assets) {
    const std::string frame =
        attribute(find(formats, attribute(a, "format")), "frameDuration");
    on_grid(attribute(a, "start"), frame);
    on_grid(attribute(a, "duration"), frame);
  }
  for (xmlNodePtr c : clips) {
    xmlNodePtr a = find(assets, attribute(c, "ref"));
    const std::string frame =
        attribute(find(formats, attribute(a, "format")), "frameDuration");
    on_grid(attribute(c, "start"), frame);
    // A clip of the sequence's spine is placed and lasts on the sequence's
    // grid; one kept in an event for review is a timeline of its own, at
    // its own format's rate, and so are the ranges marked on it.
    const bool in_spine =
        std::strcmp(reinterpret_cast<const char*>(c->parent->name), "spine") ==
        0;
    const std::string& placed = in_spine ? seq_frame : frame;
    on_grid(attribute(c, "offset"), placed);
    on_grid(attribute(c, "duration"), placed);
    if (in_spine) continue;
    FUZZ_CHECK(attribute(c, "format") == attribute(a, "format"));
    for (xmlNodePtr r = c->children; r != nullptr; r = r->next) {
      if (r->type != XML_ELEMENT_NODE) continue;
      on_grid(attribute(r, "start"), frame);
      on_grid(attribute(r, "duration"), frame);
    }
  }
}

// RFC 4180 records; every quoted field closes and rows end in CRLF.
std::vector<std::vector<std::string>> parse_csv(std::string_view s) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::string& f = rows.back().back();
    if (s[i] == '"' && f.empty()) {
      for (++i;; ++i) {
        FUZZ_CHECK(i < s.size());
        if (s[i] == '"' && (i + 1 >= s.size() || s[i + 1] != '"')) break;
        if (s[i] == '"') ++i;
        f += s[i];
      }
      FUZZ_CHECK(i + 1 < s.size() && (s[i + 1] == ',' || s[i + 1] == '\r'));
    } else if (s[i] == ',') {
      rows.back().emplace_back();
    } else if (s.substr(i, 2) == "\r\n") {
      ++i;
      rows.emplace_back(1);
    } else {
      FUZZ_CHECK(s[i] != '"' && s[i] != '\r' && s[i] != '\n');
      f += s[i];
    }
  }
  FUZZ_CHECK(rows.back() == std::vector<std::string>(1));
  rows.pop_back();
  return rows;
}

// One clip of arbitrary path, rate, size, start timecode and kept spans,
// the rest of it rejected.
clip_outcome fuzzed_clip(FuzzedDataProvider& in) {
  static const double rates[] = {
      25, 30000.0 / 1001, 60000.0 / 1001, 24000.0 / 1001, 50, 1250.0 / 57};
  clip_outcome c;
  c.path = "/" + in.ConsumeRandomLengthString(200);
  // A clip is a file: its path has a name after its last '/'.
  if (c.path.back() == '/') c.path += 'x';
  clip_measures& m = c.measures;
  // The broadcast rates, plausible others, and any double a capture might
  // report.
  m.fps = in.ConsumeBool()   ? in.PickValueInArray(rates)
          : in.ConsumeBool() ? in.ConsumeFloatingPointInRange(0.5, 500.0)
                             : in.ConsumeFloatingPoint<double>();
  m.timecode = in.ConsumeRandomLengthString(14);
  m.decoded_frames = m.total_frames = in.ConsumeIntegralInRange(1, 3000);
  m.width = in.ConsumeIntegralInRange(1, 8192);
  m.height = in.ConsumeIntegralInRange(1, 8192);
  // Increasing presentation times with gaps of a few frame periods, or any
  // doubles at all.
  double t = 0;
  const bool wild = in.ConsumeBool();  // times as a broken container gives
  for (long long n = 0; n < m.decoded_frames; ++n) {
    m.pts_sec.push_back(wild ? in.ConsumeFloatingPoint<double>() : t);
    t += (1 + (in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 3) : 0)) /
         std::max(m.fps, 0.5);
  }
  // Made once the measures are final, as a run makes it: the exports read
  // their times here.
  c.clock = clock_of(m);
  const int spans = in.ConsumeIntegralInRange(0, 1100);
  long long at = 0;
  for (int i = 0; i < spans && at < m.decoded_frames; ++i) {
    const long long begin =
        at + in.ConsumeIntegralInRange<long long>(0, m.decoded_frames - at - 1);
    const long long end = begin + in.ConsumeIntegralInRange<long long>(
                                      1, m.decoded_frames - begin);
    if (begin > at)
      c.verdict.rejected.push_back({{at, begin}, cut_reason::drift});
    c.verdict.kept.push_back({begin, end});
    at = end;
  }
  if (at < m.decoded_frames)
    c.verdict.rejected.push_back(
        {{at, m.decoded_frames}, cut_reason::tail_trim});
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  run_info run;
  run.name = in.ConsumeRandomLengthString(60);
  // A timeline asked for, or the one the clips' footage votes for.
  if (in.ConsumeBool()) {
    constexpr frame_rate rates[] = {
        {24000, 1001}, {25, 1}, {30000, 1001}, {60, 1}};
    run.timeline.rate = rates[in.ConsumeIntegralInRange<int>(0, 3)];
    if (in.ConsumeBool()) {
      run.timeline.width = in.ConsumeIntegralInRange<int>(16, 16384);
      run.timeline.height = in.ConsumeIntegralInRange<int>(16, 16384);
    }
  }
  std::vector<clip_outcome> clips = {fuzzed_clip(in)};
  if (in.ConsumeBool()) clips.push_back(fuzzed_clip(in));
  std::vector<std::string> kept_paths;  // a clip's path per kept segment
  std::size_t rows_wanted = 1;
  for (const clip_outcome& c : clips) {
    kept_paths.insert(kept_paths.end(), c.verdict.kept.size(), c.path);
    rows_wanted += c.verdict.kept.size() + c.verdict.rejected.size();
  }
  const clip_outcome& c = clips.front();

  // The kept segments, and in the review file every analysed clip whole;
  // these clips have no sound.
  std::vector<std::string> whole_paths;
  for (const clip_outcome& k : clips)
    if (k.error.empty()) whole_paths.push_back(k.path);
  for (const bool review : {false, true}) {
    const std::string otio_doc =
        review ? otio_review_text(clips, run) : otio_text(clips, run);
    json_walk otio;
    otio.s = otio_doc;
    otio.value("");
    otio.ws();
    FUZZ_CHECK(otio.at == otio.s.size());
    const std::vector<std::string>& otio_paths =
        review ? whole_paths : kept_paths;
    FUZZ_CHECK(otio.urls.size() == otio_paths.size());
    for (std::size_t i = 0; i < otio.urls.size(); ++i) {
      FUZZ_CHECK(otio.urls[i].rfind("file:///", 0) == 0);
      FUZZ_CHECK(percent_decode(otio.urls[i].substr(7)) == otio_paths[i]);
    }
    FUZZ_CHECK(!otio.names.empty() &&
               otio.names.front() ==
                   decode_utf8(review ? run.name + " review" : run.name));
  }

  xmlDocPtr fcp = parse_xml(fcpxml_text(clips, run));
  check_fcpxml(fcp);
  xmlFreeDoc(fcp);
  // A clip with a kept segment is found by its path: as an MLT resource
  // in Kdenlive's project, exactly when the run would not warn of it; as a
  // file URL, whole, in FCP 7's.
  const bool cut_in = !c.verdict.kept.empty();
  xmlDocPtr kden = parse_xml(kdenlive_text(clips, run));
  const std::vector<std::string> kden_resources =
      texts_of(xmlDocGetRootElement(kden), "property", "resource");
  auto listed = [](const std::vector<std::string>& in, const std::string& s) {
    return std::find(in.begin(), in.end(), s) != in.end();
  };
  if (cut_in) {
    FUZZ_CHECK(listed(kden_resources, as_xml_reads(c.path)));
    FUZZ_CHECK(xml_holds(c.path) == listed(kden_resources, c.path));
  }
  xmlFreeDoc(kden);
  xmlDocPtr fcp7 = parse_xml(xmeml_text(clips, run));
  if (cut_in) {
    std::vector<std::string> paths;
    for (const std::string& url :
         texts_of(xmlDocGetRootElement(fcp7), "pathurl", nullptr)) {
      FUZZ_CHECK(url.rfind("file://localhost/", 0) == 0);
      paths.push_back(percent_decode(url.substr(16)));
    }
    FUZZ_CHECK(listed(paths, c.path));
  }
  xmlFreeDoc(fcp7);
  xmlDocPtr mlt = parse_xml(mlt_text(clips, run));
  const std::string resource = first_resource(xmlDocGetRootElement(mlt));
  FUZZ_CHECK(resource == as_xml_reads(c.path));
  // The run warns of a path exactly when the resource does not hold it.
  FUZZ_CHECK(xml_holds(c.path) == (resource == c.path));
  xmlFreeDoc(mlt);

  const auto rows = parse_csv(csv_text(clips));
  FUZZ_CHECK(rows.size() == rows_wanted);
  std::size_t row = 1;
  for (const clip_outcome& k : clips) {
    for (std::size_t i = 0;
         i < k.verdict.kept.size() + k.verdict.rejected.size(); ++i, ++row) {
      FUZZ_CHECK(rows[row].size() == 8);
      FUZZ_CHECK(rows[row][0] == k.path);
    }
  }

  // Every EDL list and review list as a strict reader at the list's rate
  // reads it: whole events of two-digit fields, source and record running
  // forward for as long as each other, the record side on from the list
  // before of its rate or from 01:00:00:00, and each event of a clip's
  // file. A kept span is written as one event, two across midnight, or
  // left out and said.
  auto read_lists = [&](const auto& lists, std::size_t* events,
                        std::size_t* unwritten) {
    const frame_rate none = {0, 1};
    frame_rate rate = none;
    long long record = -1;  // where the list before of this rate ended
    for (const auto& edl : lists) {
      if (edl.rate.num != rate.num || edl.rate.den != rate.den) record = -1;
      rate = edl.rate;
      FUZZ_CHECK(nominal_fps(rate) <= 60);
      edl_reading read = read_edl(edl.text, rate, record);
      if (!read.faults.empty() && record >= 0)
        read = read_edl(edl.text, rate);  // a record side begun again
      for (const std::string& f : read.faults)
        std::fprintf(stderr, "EDL fault: %s\n", f.c_str());
      FUZZ_CHECK(read.faults.empty());
      FUZZ_CHECK(read.fcm == (edl.drops ? "DROP FRAME" : "NON-DROP FRAME"));
      for (const edl_event& e : read.events) {
        bool known = false;
        for (const clip_outcome& k : clips)
          known = known || (e.file == one_line(k.path) &&
                            e.name == one_line(base_name(k.path)));
        FUZZ_CHECK(known);
      }
      if (!read.events.empty())
        record = *timecode_frames(read.events.back().rec_out, rate);
      *events += read.events.size();
      *unwritten += edl.unwritten.size();
    }
  };
  std::size_t events = 0, left_out = 0;
  read_lists(edl_lists(clips, run), &events, &left_out);
  FUZZ_CHECK(events + left_out >= kept_paths.size());
  FUZZ_CHECK(events <= 2 * kept_paths.size());

  // The review files: whole documents, and lists of every clip whole.
  xmlFreeDoc(parse_xml(mlt_review_text(clips, run)));
  xmlFreeDoc(parse_xml(xmeml_review_text(clips, run)));
  std::size_t wholes = 0, whole_events = 0, wholes_left_out = 0;
  for (const clip_outcome& k : clips) wholes += k.error.empty() ? 1 : 0;
  read_lists(edl_review_lists(clips, run), &whole_events, &wholes_left_out);
  FUZZ_CHECK(whole_events + wholes_left_out >= wholes);
  FUZZ_CHECK(whole_events <= 2 * wholes);
  return 0;
}
