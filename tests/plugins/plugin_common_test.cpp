// The layer every plug-in library carries: unit checks of its helpers, and
// the same behaviour seen through a real fixture library.
#include <cstdlib>
#include <cstring>
#include <latch>
#include <set>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture_paths.h"
#include "platform/dynamic_library.h"
#include "plugins/common/plugin_error.h"
#include "plugins/common/plugin_exports.h"
#include "plugins/common/plugin_log.h"
#include "plugins/common/plugin_text.h"

namespace {

// ---- text helpers ----

TEST(FindOptionValue, SearchesTextNotJson) {
    // rest is everything from the returned pointer to the end of the options, so comparing it pins
    // the exact position: in {"gain": 12.5} the blank is skipped and the closing brace stays. A
    // key with a colon but no value gives an empty string, a key without a colon gives null. In
    // the case with "x", the quoted word gain is itself a value, so the next colon belongs to x
    // and the result starts at 5.
    const struct {
        const char* options;
        const char* key;
        const char* rest;  // null: not found
    } cases[] = {
        {R"({"gain": 12.5})", "gain", "12.5}"},
        {R"({"gain":"12.5"})", "gain", "\"12.5\"}"},
        {"{\"gain\":\t\r\n 7}", "gain", "7}"},
        {R"({"name":"gain","x": 5})", "gain", "5}"},  // first quoted occurrence wins
        {R"({"a":{"gain":true},"gain":false})", "gain", "true},\"gain\":false}"},
        {R"({"gain":)", "gain", ""},
        {R"({"gain")", "gain", nullptr},
        {R"({"Gain":1})", "gain", nullptr},
        {R"({"again":1})", "gain", nullptr},
        {"", "gain", nullptr},
    };
    for (const auto& c : cases) {
        const char* found = FindOptionValue(c.options, c.key);
        if (!c.rest) {
            EXPECT_EQ(found, nullptr) << c.options;
        } else {
            ASSERT_NE(found, nullptr) << c.options;
            EXPECT_STREQ(found, c.rest);
        }
    }
    // A null text or a null key counts as not found.
    EXPECT_EQ(FindOptionValue(nullptr, "gain"), nullptr);
    EXPECT_EQ(FindOptionValue("{}", nullptr), nullptr);
}

TEST(FindOptionValue, QuotedNumberIsNotANumber) {
    const char* options = R"({"gain":"12.5"})";
    // The pointer stops on the opening quote, where strtod can convert nothing and sets end back
    // to its input. That is how a caller tells a quoted number from a real 0.
    const char* value = FindOptionValue(options, "gain");
    char* end = nullptr;
    std::strtod(value, &end);
    EXPECT_EQ(end, value);
    EXPECT_EQ(std::strtod(FindOptionValue(R"({"gain": 12.5})", "gain"), nullptr), 12.5);
}

TEST(JsonEscape, EscapesControlsAndKeepsUtf8) {
    // Both sides are std::string because the NUL case needs an explicit length; from a plain
    // literal "\0" would become an empty string and the case would test nothing. The 0x7f byte and
    // the multi-byte UTF-8 text must come back unchanged.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\tb", "a\\tb"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\cam", "C:\\\\cam"},
        {std::string("\x01", 1), "\\u0001"},
        {std::string("\x1f", 1), "\\u001f"},
        {std::string("\0", 1), "\\u0000"},
        {"\b\f\n\r", "\\b\\f\\n\\r"},
        {"\x7f", "\x7f"},
        {"Kamera \xc3\xa9\xe2\x82\xac", "Kamera \xc3\xa9\xe2\x82\xac"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonEscape(c.in), c.out);
}

TEST(PluginDupString, GivesAHeapCopyForFreeString) {
    // The input has a NUL in the middle, so a copy made by strlen would stop after "a". Comparing
    // four bytes also checks the terminator added after the three.
    char* copy = PluginDupString(std::string("a\0b", 3));
    EXPECT_EQ(std::memcmp(copy, "a\0b\0", 4), 0);
    PluginFreeString(copy);
    PluginFreeString(nullptr);
}

// ---- log hook ----

struct Received {
    // The start values differ from what the calls in the test pass, so a hook that was not called
    // cannot look like a correct one.
    void* user = nullptr;
    int level = -1;
    std::string message;
    int calls = 0;
};

// Counts calls and copies the message into a std::string, so the checks do not depend on how long
// the sender's buffer lives. user must point to a Received.
void Record(void* user, int level, const char* message) {
    auto* r = static_cast<Received*>(user);
    r->user = user;
    r->level = level;
    r->message = message;
    ++r->calls;
}

TEST(PluginLogPrint, FormatsThroughTheHookAndCutsAt511) {
    Received r;
    // PluginLogPrint takes no context, so the hook set here is shared state that lasts until it is
    // replaced.
    PluginSetLog(Record, &r);
    PluginLogPrint(3, "[cam] %dx%d @%s", 640, 480, "30");
    EXPECT_EQ(r.user, &r);
    EXPECT_EQ(r.level, 3);
    EXPECT_EQ(r.message, "[cam] 640x480 @30");
    // Of 600 characters the hook gets the first 511 in a single call; the rest is dropped, not
    // sent as a second message, which the final count of 2 confirms.
    PluginLogPrint(2, "%s", std::string(600, 'y').c_str());
    EXPECT_EQ(r.message, std::string(511, 'y'));

    // Only the hook is null here, the user pointer is not, and that is enough to stop the calls.
    // It also keeps Record from being called with the address of r once this test has returned.
    PluginSetLog(nullptr, &r);  // logging off
    PluginLogPrint(4, "ignored %d", 1);
    EXPECT_EQ(r.calls, 2);
}

// ---- error texts and the boundary ----

TEST(PluginGuard, TurnsEveryOutcomeIntoStatusAndText) {
    PluginContext ctx;
    // The stale text shows that a successful call clears the context's error instead of leaving
    // the previous one.
    ctx.last_error = "old";
    EXPECT_EQ(PluginGuard(&ctx, "unknown open exception", [] { return PLUGIN_OK; }), PLUGIN_OK);
    EXPECT_EQ(ctx.last_error, "");

    // PluginFail stores the text and hands back its status, and the guard must pass both on
    // without putting its own fallback text over them.
    EXPECT_EQ(
        PluginGuard(&ctx, "unknown open exception", [&] { return PluginFail(&ctx, PLUGIN_BUSY, "already running"); }),
        PLUGIN_BUSY);
    EXPECT_EQ(ctx.last_error, "already running");

    // The explicit return type is needed: a lambda that only throws would be deduced as returning
    // void.
    EXPECT_EQ(
        PluginGuard(&ctx, "unknown open exception", []() -> PluginStatus { throw std::runtime_error("device lost"); }),
        PLUGIN_EXCEPTION);
    EXPECT_EQ(ctx.last_error, "device lost");

    // A thrown int has no what(), so the fallback text given to the guard is used.
    EXPECT_EQ(PluginGuard(&ctx, "unknown open exception", []() -> PluginStatus { throw 7; }), PLUGIN_EXCEPTION);
    EXPECT_EQ(ctx.last_error, "unknown open exception");

    // The expected text is taken from what() because its wording depends on the standard library.
    EXPECT_EQ(PluginGuard(&ctx, "x", []() -> PluginStatus { throw std::bad_alloc(); }), PLUGIN_EXCEPTION);
    EXPECT_EQ(ctx.last_error, std::bad_alloc().what());
}

TEST(PluginGuard, WithoutContextUsesTheThreadText) {
    PluginContext ctx;
    // The thread text outlives a single test, so it is emptied first in case an earlier test on
    // this thread left something in it.
    ClearPluginError();
    EXPECT_EQ(PluginGuard(nullptr, "unknown create exception", []() -> PluginStatus { throw 1; }), PLUGIN_EXCEPTION);
    EXPECT_STREQ(PluginErrorCStr(), "unknown create exception");
    EXPECT_STREQ(PluginGetLastError(nullptr), "unknown create exception");
    // The failure above had no context, so an unrelated context must still report an empty text.
    EXPECT_STREQ(PluginGetLastError(static_cast<PluginContext*>(&ctx)), "");

    // The void form has no status to return, so the stored text is the only trace of the
    // exception. It follows the same rule: thread text for a null context, otherwise the context's
    // own.
    PluginGuardVoid(nullptr, "unknown stop exception", [] { throw 2; });
    EXPECT_STREQ(PluginErrorCStr(), "unknown stop exception");
    PluginGuardVoid(&ctx, "unknown close exception", [] { throw std::logic_error("close failed"); });
    EXPECT_EQ(ctx.last_error, "close failed");

    // The status comes back unchanged, so a function can set the text and return in one statement.
    EXPECT_EQ(SetPluginError(PLUGIN_FAILED, "x"), PLUGIN_FAILED);
    EXPECT_STREQ(PluginErrorCStr(), "x");
    ClearPluginError();
    EXPECT_STREQ(PluginErrorCStr(), "");
}

TEST(PluginGetApi, NegotiatesSizeAndNeverWritesPastThePreset) {
    auto build = [] {
        CameraPluginApi t{};
        t.set_log = PluginSetLog;
        t.get_last_error = PluginGetLastError;
        t.free_string = PluginFreeString;
        return t;
    };
    // The buffer is longer than the 120-byte table and filled with a pattern, so each byte written
    // past the preset shows. The caller announces its room, here 64 bytes, in the first four
    // bytes.
    unsigned char buffer[160];
    std::memset(buffer, 0xAB, sizeof buffer);
    uint32_t preset = 64;
    std::memcpy(buffer, &preset, 4);
    auto* table = reinterpret_cast<CameraPluginApi*>(buffer);
    ASSERT_EQ(PluginGetApi(table, "bad table", "getter threw", build), PLUGIN_OK);
    // The size field now holds the full table size, not the 64 bytes that were filled. A caller
    // that needs its own limit later has to remember it.
    EXPECT_EQ(table->struct_size, 120u);
    EXPECT_EQ(table->api_minor, 2u);
    EXPECT_EQ(table->set_log, &PluginSetLog);
    for (size_t i = 64; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xAB) << i;

    // With room for all 120 bytes the late slots arrive too, such as free_string, which lies
    // beyond the first 64 bytes.
    CameraPluginApi full{};
    full.struct_size = 120;
    ASSERT_EQ(PluginGetApi(&full, "bad table", "getter threw", build), PLUGIN_OK);
    EXPECT_EQ(full.free_string, &PluginFreeString);
    EXPECT_STREQ(PluginErrorCStr(), "");
}

TEST(PluginGetApi, FailuresGoToTheThreadText) {
    auto build = [] { return CameraPluginApi{}; };
    CameraPluginApi small{};
    // Seven bytes cannot hold the two 32-bit header fields, so the table is refused before
    // anything is written to it.
    small.struct_size = 7;
    EXPECT_EQ(PluginGetApi(&small, "bad table", "getter threw", build), PLUGIN_INVALID_ARGUMENT);
    EXPECT_STREQ(PluginErrorCStr(), "bad table");
    EXPECT_EQ(small.struct_size, 7u);  // nothing written
    // The table type is spelled out because it cannot be deduced from nullptr.
    EXPECT_EQ(PluginGetApi<CameraPluginApi>(nullptr, "bad table", "getter threw", build), PLUGIN_INVALID_ARGUMENT);

    CameraPluginApi t{};
    t.struct_size = 120;
    // The build function runs inside the guarded part, so its exceptions become a status with
    // what() or, for other types, the fallback text.
    auto throws_std = []() -> CameraPluginApi { throw std::runtime_error("no memory for table"); };
    EXPECT_EQ(PluginGetApi(&t, "bad table", "getter threw", throws_std), PLUGIN_EXCEPTION);
    EXPECT_STREQ(PluginErrorCStr(), "no memory for table");
    auto throws_other = []() -> CameraPluginApi { throw 3; };
    EXPECT_EQ(PluginGetApi(&t, "bad table", "getter threw", throws_other), PLUGIN_EXCEPTION);
    EXPECT_STREQ(PluginErrorCStr(), "getter threw");
}

// ---- the same behaviour through a real library ----

class FixtureLibrary : public ::testing::Test {
protected:
    // The order matters: symbols need the loaded library, the getter needs struct_size preset, and
    // create comes from the filled table. A failed ASSERT skips the test body, but TearDown still
    // runs.
    void SetUp() override {
        std::string error;
        path_ = FixturePath("accept", "cam_good.so");
        handle_ = platform::LoadLibraryFile(path_, &error);
        ASSERT_NE(handle_, nullptr) << error;
        getter_ = reinterpret_cast<CameraPluginGetApiFn>(platform::FindSymbol(handle_, "cam_plugin_get_api_v1"));
        info_ = reinterpret_cast<PluginInfoFn>(platform::FindSymbol(handle_, "plugin_info"));
        ASSERT_NE(getter_, nullptr);
        ASSERT_NE(info_, nullptr);
        api_.struct_size = sizeof api_;
        ASSERT_EQ(getter_(PLUGIN_API_MINOR, &api_), PLUGIN_OK);
        ASSERT_EQ(api_.create(&ctx_), PLUGIN_OK);
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override {
        // The context goes first because destroy is code inside the library. ctx_ is still null if
        // SetUp stopped before create, and then the destroy slot may be empty too.
        if (ctx_) api_.destroy(ctx_);
        platform::UnloadLibrary(handle_);
    }

    std::string path_;
    platform::LibraryHandle handle_ = nullptr;
    CameraPluginGetApiFn getter_ = nullptr;
    PluginInfoFn info_ = nullptr;
    CameraPluginApi api_{};
    void* ctx_ = nullptr;
};

TEST_F(FixtureLibrary, GetterWritesOnlyThePresetSize) {
    EXPECT_EQ(api_.struct_size, 120u);
    EXPECT_EQ(api_.api_minor, 2u);
    const void* slots[] = {reinterpret_cast<void*>(api_.set_log),     reinterpret_cast<void*>(api_.create),
                           reinterpret_cast<void*>(api_.open),        reinterpret_cast<void*>(api_.scan_file),
                           reinterpret_cast<void*>(api_.free_string), reinterpret_cast<void*>(api_.get_options)};
    for (const void* slot : slots) EXPECT_NE(slot, nullptr);

    // The same check as for the helper, now across the library boundary: 64 bytes offered, and
    // bytes 64 to 127 must keep the pattern.
    unsigned char buffer[128];
    std::memset(buffer, 0xCD, sizeof buffer);
    uint32_t preset = 64;
    std::memcpy(buffer, &preset, 4);
    ASSERT_EQ(getter_(2, reinterpret_cast<CameraPluginApi*>(buffer)), PLUGIN_OK);
    uint32_t header[2];
    std::memcpy(header, buffer, 8);
    EXPECT_EQ(header[0], 120u);
    EXPECT_EQ(header[1], 2u);
    for (size_t i = 64; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xCD) << i;
}

TEST_F(FixtureLibrary, GetterRefusesASmallTableWithAThreadText) {
    CameraPluginApi small{};
    small.struct_size = 7;
    EXPECT_EQ(getter_(2, &small), PLUGIN_INVALID_ARGUMENT);
    EXPECT_STREQ(api_.get_last_error(nullptr), "invalid fixture API output table");
    std::string other_thread;
    // A new thread starts with its own empty text, so the failure on the main thread is not
    // visible there. The join makes the result readable afterwards.
    std::thread([&] { other_thread = api_.get_last_error(nullptr); }).join();
    EXPECT_EQ(other_thread, "");
    EXPECT_EQ(getter_(2, nullptr), PLUGIN_INVALID_ARGUMENT);
}

TEST_F(FixtureLibrary, PluginInfoIsOneStaticText) {
    // Two calls return the same pointer, so the caller must not free this text.
    const char* first = info_();
    EXPECT_EQ(info_(), first);
    EXPECT_STREQ(
        first,
        R"({"category":"camera","type":"GOOD","name":"Fixture GOOD","plugin_version":"1.0.0","api_major":1,"api_minor":2,"min_host_minor":0})");
}

TEST_F(FixtureLibrary, ExceptionsBecomeStatusSixWithTheirText) {
    // The device name selects the outcome in the fixture. The successful case stands last so that
    // there is an old error text for it to clear.
    const struct {
        const char* device;
        PluginStatus status;
        const char* text;
    } cases[] = {
        {"throw-std", PLUGIN_EXCEPTION, "open exploded"},
        {"throw-other", PLUGIN_EXCEPTION, "unknown open exception"},
        {"fail", PLUGIN_FAILED, "open failed for fail"},
        {"ok", PLUGIN_OK, ""},  // success empties the text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api_.open(ctx_, c.device, 640, 480, 30, "{}"), c.status) << c.device;
        EXPECT_STREQ(api_.get_last_error(ctx_), c.text) << c.device;
    }
    // The context stays usable after every failure.
    EXPECT_EQ(api_.start(
                  ctx_, [](void*, const uint8_t*, int32_t, int32_t, int32_t, int32_t) {}, nullptr),
              PLUGIN_OK);
}

TEST_F(FixtureLibrary, ErrorTextsArePerContextAndPerThread) {
    void* other = nullptr;
    ASSERT_EQ(api_.create(&other), PLUGIN_OK);
    EXPECT_EQ(api_.open(ctx_, "fail", 0, 0, 0, ""), PLUGIN_FAILED);
    EXPECT_EQ(api_.open(other, "throw-std", 0, 0, 0, ""), PLUGIN_EXCEPTION);
    EXPECT_STREQ(api_.get_last_error(ctx_), "open failed for fail");
    EXPECT_STREQ(api_.get_last_error(other), "open exploded");

    // A bad argument with a context lands in the context, not the thread.
    EXPECT_EQ(api_.open(other, nullptr, 0, 0, 0, ""), PLUGIN_INVALID_ARGUMENT);
    EXPECT_STREQ(api_.get_last_error(other), "invalid open arguments");
    EXPECT_STREQ(api_.get_last_error(nullptr), "");
    api_.destroy(other);

    // Both threads must have failed before either reads its text. Without the latch, one could set
    // and read its text before the other starts, and a text shared by both would go unnoticed.
    std::latch failed(2);
    std::string seen_a;
    std::string seen_b;
    std::thread a([&] {
        EXPECT_EQ(api_.open(nullptr, "x", 0, 0, 0, ""), PLUGIN_INVALID_ARGUMENT);
        failed.arrive_and_wait();
        seen_a = api_.get_last_error(nullptr);
    });
    std::thread b([&] {
        // The bogus non-null start value proves that list_devices clears the output even when it
        // refuses the call; it is never dereferenced.
        char* out = reinterpret_cast<char*>(1);
        EXPECT_EQ(api_.list_devices(nullptr, &out), PLUGIN_INVALID_ARGUMENT);
        EXPECT_EQ(out, nullptr);
        failed.arrive_and_wait();
        seen_b = api_.get_last_error(nullptr);
    });
    a.join();
    b.join();
    EXPECT_EQ(seen_a, "invalid open arguments");
    EXPECT_EQ(seen_b, "invalid list_devices arguments");
    // Neither worker's failure reaches the main thread's text, and the context still holds its
    // error from the first open.
    EXPECT_STREQ(api_.get_last_error(nullptr), "");
    EXPECT_STREQ(api_.get_last_error(ctx_), "open failed for fail");
}

TEST_F(FixtureLibrary, CreateRefusesANullOutput) {
    // No context exists yet when create fails, so the reason can only be read from the thread
    // text.
    EXPECT_EQ(api_.create(nullptr), PLUGIN_INVALID_ARGUMENT);
    EXPECT_STREQ(api_.get_last_error(nullptr), "create output is null");
}

TEST_F(FixtureLibrary, ListTextsAreReleasedByFreeString) {
    char* json = nullptr;
    ASSERT_EQ(api_.list_devices(ctx_, &json), PLUGIN_OK);
    ASSERT_NE(json, nullptr);
    // The quotes in the device name must arrive escaped, or the list would not be valid JSON.
    EXPECT_STREQ(json, R"([{"name":"dev \"0\""}])");
    api_.free_string(json);
    api_.free_string(nullptr);
}

TEST_F(FixtureLibrary, ExportsExactlyItsTwoSymbols) {
    std::string command = "nm -D --defined-only '" + path_ + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        size_t space = text.find_last_of(' ');
        // The symbol name follows the last blank of an nm line. Without a blank, npos + 1 wraps to
        // 0 and the whole line is taken.
        std::string name = text.substr(space + 1);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        names.insert(name);
    }
    // A non-zero status means that nm itself failed, which is reported apart from a wrong symbol
    // list.
    ASSERT_EQ(pclose(pipe), 0);
    // The sets must be equal, so a helper that becomes visible by accident fails the test just as
    // a lost entry point does.
    EXPECT_EQ(names, (std::set<std::string>{"cam_plugin_get_api_v1", "plugin_info"}));
}

}  // namespace
