/*
 * Pins metric name scrubbing and two encodings of observations: a text line added to a string, and
 * a binary frame packed into the caller's buffer. Expected strings and bytes are spelled out, so a
 * change in field order, number format or byte order shows up here. A frame may take only the
 * first part of its input, which is why the tests check the returned count and size.
 */
#include "core/telemetry/telemetry.h"

#include "platform/error/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zt::telemetry {
namespace {

TEST(ScrubMetricNameComponent, KeepsLowersAndCollapses) {
  // Letters become lowercase and a run of separators becomes one underscore. A run at the start
  // vanishes while one at the end stays: "--Ab..c-" gives "ab_c_".
  const struct {
    std::string in, want;
  } cases[] = {
      {"zt-docdb-control", "zt_docdb_control"},
      {"sys.GetMissedMultiticks", "sys_getmissedmultiticks"},
      {"--Ab..c-", "ab_c_"},
      {"", ""},
      {"___", ""},
      {"a b", "a_b"},
      {"what?", "what?"},
      {"caf\xc3\xa9s", "caf_s"},  // each byte of a multi-byte character is "other"
  };
  for (const auto& c : cases) EXPECT_EQ(ScrubMetricNameComponent(c.in), c.want) << c.in;
}

TEST(EncodeObservation, TextLines) {
  // Host 0 is left out of the line, and 1e21 is written without an exponent. Type 't' takes
  // nanoseconds and prints a duration, so 1500 becomes 1.5us.
  const struct {
    Observation o;
    std::string want;
  } cases[] = {
      {{.Host = 42, .Name = "agents.zt_docdb_control.dropped_ticks", .Value = 0, .Type = 'c'},
       "42 agents.zt_docdb_control.dropped_ticks 0 c"},
      {{.Host = 0, .Name = "x", .Value = 3, .Type = 'd'}, "x 3 d"},
      {{.Host = 0, .Name = "x", .Value = 0.25, .Type = 'g'}, "x 0.25 g"},
      {{.Host = 1, .Name = "x", .Value = 1e21, .Type = 'g'}, "1 x 1000000000000000000000 g"},
      {{.Host = 0, .Name = "x", .Value = 0.1, .Type = 'g'}, "x 0.1 g"},
      {{.Host = 0, .Name = "lat", .Value = 1500, .Type = 't'}, "lat 1.5us t"},
      {{.Host = 18446744073709551615u, .Name = "x", .Value = -2.5, .Type = 'c'},
       "18446744073709551615 x -2.5 c"},
  };
  for (const auto& c : cases) {
    // Text already in out must survive, since the encoder appends.
    std::string out = "keep:";
    encodeObservation(c.o, out);
    EXPECT_EQ(out, "keep:" + c.want);
  }
}

TEST(EncodeObservation, UnknownTypeIsARuntimeFailure) {
  std::string out;
  EXPECT_THAT([&] { encodeObservation({.Name = "x", .Type = 'q'}, out); },
              ::testing::ThrowsMessage<RuntimeFailure>("unimplemented type q"));
}

TEST(EncodeObservationsBinbuf, OneObservationFrameByteForByte) {
  std::array<std::uint8_t, 508> buf{};
  const Observation o{.Host = 7, .Name = "x", .Value = 1.0, .Type = 'c', .Timestamp = 1};
  const Frame f = encodeObservationsBinbuf(std::span(&o, 1), buf);
  ASSERT_EQ(f.count, 1u);
  // Big-endian header of 16 bytes: total size 0x1B = 27, count 1, 8-byte host, 4-byte timestamp.
  // Then 11 bytes for the observation: 8-byte value, type 'c' (0x63), name length, name.
  const std::vector<std::uint8_t> want = {0x00, 0x1B, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 7,
                                          0,    0,    0,    1,    0x3F, 0xF0, 0, 0, 0, 0, 0, 0,
                                          0x63, 0x01, 0x78};
  EXPECT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + f.size), want);
}

TEST(EncodeObservationsBinbuf, PacksWhatFitsInOrder) {
  const std::string name40(40, 'n');
  const std::string name1(1, 's');
  const std::string name300(300, 'l');
  std::vector<Observation> obs(12, Observation{.Host = 5, .Name = name40, .Timestamp = 9});
  std::array<std::uint8_t, 508> buf{};

  Frame f = encodeObservationsBinbuf(obs, buf);  // 16 + 9 x 50 = 466; a tenth would make 516
  EXPECT_EQ(f.count, 9u);
  EXPECT_EQ(f.size, 466u);
  EXPECT_EQ(buf[0] << 8 | buf[1], 466);
  EXPECT_EQ(buf[2] << 8 | buf[3], 9);

  // Stops at the first that does not fit, even when a later one would.
  obs.insert(obs.begin() + 9, Observation{.Host = 5, .Name = name40});
  // This entry needs only 11 bytes, and 466 + 11 = 477 would fit, but the 50-byte one before it
  // ends the frame.
  obs[10].Name = name1;
  EXPECT_EQ(encodeObservationsBinbuf(obs, buf).count, 9u);

  EXPECT_EQ(encodeObservationsBinbuf({}, buf).count, 0u);
  const Observation tooLong{.Host = 5, .Name = name300};
  std::array<std::uint8_t, 7735> big{};
  // Room is not the limit here: 16 + 310 = 326 bytes would fit in big, but the one-byte name
  // length cannot hold 300.
  EXPECT_EQ(encodeObservationsBinbuf(std::span(&tooLong, 1), big).count, 0u);
  const std::array<std::uint8_t, 20> small{};
  std::array<std::uint8_t, 20> tiny = small;
  EXPECT_EQ(encodeObservationsBinbuf(obs, tiny).count, 0u);
  EXPECT_EQ(tiny, small);  // left as it was
}

TEST(Sample, PutReplacesByName) {
  Sample s;
  s.Put("a", 1, 'c');
  s.Put("a", 2, 'g');
  ASSERT_EQ(s.Points.size(), 1u);
  EXPECT_EQ(s.Points["a"].Name, "a");
  EXPECT_EQ(s.Points["a"].Value, 2);
  EXPECT_EQ(s.Points["a"].Type, 'g');
}

}  // namespace
}  // namespace zt::telemetry
