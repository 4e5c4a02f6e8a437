/*
 * Tests Error's behaviour on one thread: which inputs give success, how the plain, message and
 * errno record kinds store their code, site, text and fields, and how causes are attached. Records
 * are reference counted and shared between copies. Changing a shared record clones it first, and
 * the tests check the counts with Refs at each step. Further tests cover TakeError, Throw, the
 * shared out-of-memory record, the string forms, location tags, the split of a code into words,
 * and how file codes map to catalogue keys.
 */
#include "core/common/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/common/error_record.h"
#include "core/common/message_catalogue.h"

namespace Common {
namespace {

// The tag is SourceFileTag of the file plus the line, as TagsDifferPerSiteAndStayStable checks.
constexpr ErrorLocation kSite = MakeErrorLocation("core/common/test", "RaiseSomething", 42);

// The unsigned char cast zero-extends each byte, so 0xE9 becomes the unit 0x00E9 rather than a
// sign-extended value. This matches how narrow messages are stored, and it lets strerror text be
// compared with Message().
std::u16string Widen(const char* text) {
    std::u16string wide;
    for (; *text != 0; ++text) wide.push_back(static_cast<unsigned char>(*text));
    return wide;
}

std::uint64_t Refs(const Error& error) { return ErrorRecordRefs(error.Record()); }

// A code of zero gives success whatever message or site is passed: no record is allocated, and
// every accessor returns its empty value.
TEST(ErrorTest, SuccessHasNoRecordAndZeroLocation) {
    const Error errors[] = {Error(), Error(0, kSite), Error(0, "text", kSite),
                            Error(0, u"text", kSite)};
    for (const Error& error : errors) {
        EXPECT_TRUE(error.Succeeded());
        EXPECT_EQ(error.Record(), nullptr);
        EXPECT_EQ(error.Code(), 0u);
        EXPECT_TRUE(error.Message().empty());
        EXPECT_EQ(error.GetString("$module"), nullptr);
        EXPECT_EQ(error.GetFieldNames(), nullptr);
        EXPECT_EQ(ErrorToString(error), "Error: 0x00000000, tag: 0x0");
    }
}

// A plain record holds no text beyond its fixed struct. Its only field is the string field
// $module, so GetNumber and GetWideString on that name return zero and null.
TEST(ErrorTest, PlainRecordKeepsCodeAndSite) {
    Error error(FileErrorCode::InvalidUsage, kSite);
    ASSERT_TRUE(error.Failed());
    EXPECT_EQ(error.Code(), 0x4001fu);
    EXPECT_TRUE(error.Message().empty());
    EXPECT_EQ(error.Location().tag, kSite.tag);
    EXPECT_STREQ(error.Location().file, "core/common/test");
    EXPECT_STREQ(error.Location().function, "RaiseSomething");
    EXPECT_EQ(error.Location().line, 42u);
    EXPECT_STREQ(error.GetFieldNames(), "$module");
    EXPECT_EQ(error.GetNumber("$module"), 0u);
    EXPECT_EQ(error.GetWideString("$module"), nullptr);
    EXPECT_EQ(error.Record()->size, sizeof(ErrorRecord));
}

// Bytes at or above 0x80 are kept as unit values and are not decoded as UTF-8.
TEST(ErrorTest, NarrowMessageWidensEachByteToOneUnit) {
    const char text[] = {'a', static_cast<char>(0xE9), static_cast<char>(0xFF), 'z', 0};
    Error error(FileErrorCode::ReadFailed, text, kSite);
    EXPECT_EQ(error.Message(), (std::u16string{u'a', 0xE9, 0xFF, u'z'}));
}

TEST(ErrorTest, MessagesAreCopiedOutOfTheCallersBuffer) {
    char narrow[32];
    char16_t wide[32];
    std::strcpy(narrow, "temporary text");
    std::char_traits<char16_t>::copy(wide, u"wide text", 10);
    Error from_narrow(FileErrorCode::WriteFailed, narrow, kSite);
    Error from_wide(FileErrorCode::WriteFailed, wide, kSite);
    std::memset(narrow, 'x', sizeof(narrow) - 1);
    std::char_traits<char16_t>::assign(wide, 31, u'y');
    EXPECT_EQ(from_narrow.Message(), u"temporary text");
    EXPECT_EQ(from_wide.Message(), u"wide text");
    // One allocation: the text lies behind the fixed fields.
    EXPECT_EQ(from_narrow.Record()->size, sizeof(MessageErrorRecord) + 15);
    EXPECT_EQ(from_wide.Record()->size, sizeof(MessageErrorRecord) + 10 * sizeof(char16_t));
}

TEST(ErrorTest, NullMessageIsEmpty) {
    Error narrow(FileErrorCode::ReadFailed, static_cast<const char*>(nullptr), kSite);
    Error wide(FileErrorCode::ReadFailed, static_cast<const char16_t*>(nullptr), kSite);
    EXPECT_TRUE(narrow.Message().empty());
    EXPECT_TRUE(wide.Message().empty());
}

// Every record kind answers $module, but only for that exact spelling. A near miss or a null name
// gives null.
TEST(ErrorTest, ModuleFieldAnsweredByEveryKindAndOnlyForItsExactName) {
    Error with_errno;
    with_errno.AddPosixError(ENOENT);
    const Error kinds[] = {Error(7, kSite), Error(7, "narrow", kSite), Error(7, u"wide", kSite),
                           with_errno};
    for (const Error& error : kinds) {
        EXPECT_STREQ(error.GetString("$module"), "zov_backend_swift_lxa64_1");
        for (const char* other : {"$modul", "$module ", "$MODULE", "module", "", "code"}) {
            EXPECT_EQ(error.GetString(other), nullptr) << other;
        }
        EXPECT_EQ(error.GetString(nullptr), nullptr);
    }
}

// With no record present, AddPosixError makes the errno record itself instead of attaching a
// cause. That record carries strerror's text, a numeric code field and the library's own site.
TEST(ErrorTest, PosixErrorOnSuccessBecomesTheError) {
    Error error;
    error.AddPosixError(2);
    ASSERT_TRUE(error.Failed());
    EXPECT_EQ(error.Code(), 0xFFF1u);
    EXPECT_EQ(error.Message(), Widen(std::strerror(2)));
    EXPECT_EQ(error.GetNumber("code"), 2u);
    EXPECT_EQ(error.GetNumber("cod"), 0u);
    EXPECT_STREQ(error.GetFieldNames(), "code,$module");
    EXPECT_STREQ(error.Location().file, "core/common/error");
    EXPECT_STREQ(error.Location().function, "AddPosixError");
    EXPECT_EQ(error.Location().line, 315u);
    EXPECT_TRUE(error.Cause().Succeeded());
}

// MakeErrorWithErrno reads errno, so errno is set just before the call. The errno record then
// becomes the cause of the new error.
TEST(ErrorTest, PosixErrorBecomesTheCause) {
    errno = EACCES;
    Error error = MakeErrorWithErrno(CommonErrorCode::SemaphoreWaitFailed, kSite);
    EXPECT_EQ(error.Code(), 22u);
    const Error cause = error.Cause();
    EXPECT_EQ(cause.Code(), 0xFFF1u);
    EXPECT_EQ(cause.GetNumber("code"), static_cast<std::uint64_t>(EACCES));
    // The errno record's clone keeps the errno.
    Error copy = cause;
    copy.AttachCause(Error(9, kSite));
    EXPECT_EQ(copy.GetNumber("code"), static_cast<std::uint64_t>(EACCES));
    EXPECT_EQ(copy.Message(), Widen(std::strerror(EACCES)));
}

// Refs(first) is 2 because both the local variable and error's cause slot hold it. Replacing the
// cause drops it back to 1.
TEST(ErrorTest, SecondCauseReplacesTheFirst) {
    Error error(100, kSite);
    Error first(101, kSite);
    first.AttachCause(Error(102, kSite));
    error.AttachCause(first);
    EXPECT_EQ(Refs(first), 2u);
    EXPECT_EQ(error.Cause().Code(), 101u);
    EXPECT_EQ(error.Cause().Cause().Code(), 102u);

    error.AttachCause(Error(103, kSite));
    EXPECT_EQ(error.Cause().Code(), 103u);
    EXPECT_TRUE(error.Cause().Cause().Succeeded());
    EXPECT_EQ(Refs(first), 1u) << "the replaced cause is released";

    error.AttachCause(Error());
    EXPECT_TRUE(error.Cause().Succeeded()) << "a successful cause clears the reason";
}

// On success AttachCause takes over the cause's record and shares it rather than wrapping it, so
// both holders point at one record with a count of 2.
TEST(ErrorTest, CauseOnSuccessIsTheCauseItself) {
    Error cause(55, u"why", kSite);
    Error error;
    error.AttachCause(cause);
    EXPECT_EQ(error.Record(), cause.Record());
    EXPECT_EQ(Refs(cause), 2u);
}

// Once the copy shares the record, attaching clones it first. Afterwards each holder has its own
// record, so both counts are 1 and the original keeps cause 201.
TEST(ErrorTest, SharedRecordIsClonedBeforeAttaching) {
    Error original(200, "shared", kSite);
    original.AttachCause(Error(201, kSite));
    Error copy = original;
    ASSERT_EQ(copy.Record(), original.Record());

    copy.AttachCause(Error(202, kSite));
    EXPECT_NE(copy.Record(), original.Record());
    EXPECT_EQ(original.Cause().Code(), 201u) << "the other holder keeps its reason";
    EXPECT_EQ(copy.Cause().Code(), 202u);
    EXPECT_EQ(copy.Code(), 200u);
    EXPECT_EQ(copy.Message(), u"shared");
    EXPECT_EQ(copy.Location().tag, kSite.tag);
    EXPECT_EQ(Refs(original), 1u);
    EXPECT_EQ(Refs(copy), 1u);
}

// The argument and the target share one record, and the result is a single copy of it chained
// below, not a cycle.
TEST(ErrorTest, AttachingAnErrorToItselfChainsACopy) {
    Error error(300, kSite);
    error.AttachCause(error);
    EXPECT_EQ(error.Code(), 300u);
    EXPECT_EQ(error.Cause().Code(), 300u);
    EXPECT_TRUE(error.Cause().Cause().Succeeded());
}

// If the record were released before being retained here, it would be freed, so the count must
// stay at 1 and the pointer unchanged.
TEST(ErrorTest, SelfAssignmentKeepsTheRecord) {
    Error error(400, kSite);
    const ErrorRecord* record = error.Record();
    Error& alias = error;
    error = alias;
    EXPECT_EQ(error.Record(), record);
    EXPECT_EQ(Refs(error), 1u);
}

// Each step nests the chain one level deeper, so the head ends 200001 records long.
TEST(ErrorTest, LongCauseChainIsReleasedWithoutRecursion) {
    Error chain(1, kSite);
    for (int i = 0; i < 200000; ++i) {
        Error next(static_cast<ErrorCode>(i + 2), kSite);
        next.AttachCause(chain);
        chain = std::move(next);
    }
    EXPECT_EQ(chain.Code(), 200001u);
    chain = Error();  // would overflow the stack if released recursively
    EXPECT_TRUE(chain.Succeeded());
}

// TakeError moves the record out without touching the count and leaves the source a success, so a
// second take returns success.
TEST(ErrorTest, TakeErrorLeavesSuccess) {
    Error sticky(500, kSite);
    const ErrorRecord* record = sticky.Record();
    Error taken = Error::TakeError(sticky);
    EXPECT_EQ(taken.Record(), record);
    EXPECT_TRUE(sticky.Succeeded());
    EXPECT_TRUE(Error::TakeError(sticky).Succeeded());
}

// The thrown object shares the record, so the count is 2 inside the handler and falls back to 1
// once the exception is destroyed.
TEST(ErrorTest, ThrowRaisesACopy) {
    Error error(600, kSite);
    try {
        error.Throw();
        FAIL() << "Throw returned";
    } catch (const Error& thrown) {
        EXPECT_EQ(thrown.Record(), error.Record());
        EXPECT_EQ(Refs(error), 2u);
    }
    EXPECT_EQ(Refs(error), 1u);
}

TEST(ErrorTest, OutOfMemoryRecordIsSharedAndNeverDestroyed) {
    ErrorRecord* record = GetOutOfMemoryRecord();
    const std::uint64_t before = ErrorRecordRefs(record);
    {
        // Adopt takes over this extra reference without adding one, so the count returns to before
        // when error goes out of scope.
        RetainErrorRecord(record);
        Error error = Error::Adopt(record);
        EXPECT_EQ(error.Code(), 0xFFF2u);
        EXPECT_EQ(error.Location().tag, 0u);
        EXPECT_EQ(error.Location().file, nullptr);
        EXPECT_STREQ(error.GetString("$module"), "zov_backend_swift_lxa64_1");
        // A cause goes onto a private copy, never onto the shared record.
        error.AttachCause(Error(1, kSite));
        EXPECT_NE(error.Record(), record);
        EXPECT_EQ(error.Code(), 0xFFF2u);
        EXPECT_EQ(record->reason, nullptr);
    }
    EXPECT_EQ(ErrorRecordRefs(record), before);
    EXPECT_GE(before, 1u);
}

// The tag is always printed in hex. file:line appears only when a file is set, and the function is
// appended when present.
TEST(ErrorTest, LocationToStringForms) {
    EXPECT_EQ(LocationToString({0x1234abcd, "core/common/error", "AddPosixError", 315}),
              "0x1234abcd, core/common/error:315, AddPosixError");
    EXPECT_EQ(LocationToString({0xff, nullptr, "Fn", 3}), "0xff, Fn");
    EXPECT_EQ(LocationToString({0xff, "file", nullptr, 3}), "0xff, file:3");
    EXPECT_EQ(LocationToString({0, nullptr, nullptr, 0}), "0x0");
}

// A 400-character function name pushes the text past the limit, so only its first characters
// survive after the fixed prefix.
TEST(ErrorTest, ErrorToStringIsCutAt255Characters) {
    const std::string long_name(400, 'f');
    Error error(0x40011, ErrorLocation{0xabc, "core/common/error", long_name.c_str(), 1});
    const std::string text = ErrorToString(error);
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(text.rfind("Error: 0x00040011, tag: 0xabc, core/common/error:1, fff", 0), 0u);
}

TEST(ErrorTest, TagsDifferPerSiteAndStayStable) {
    constexpr ErrorLocation a = MakeErrorLocation("core/common/error", "F", 10);
    constexpr ErrorLocation b = MakeErrorLocation("core/common/error", "F", 11);
    constexpr ErrorLocation c = MakeErrorLocation("core/common/thread", "F", 10);
    static_assert(a.tag != b.tag && a.tag != c.tag && b.tag != c.tag, "distinct tags");
    static_assert(a.tag - b.tag == static_cast<std::uint64_t>(-1), "line is added to the file's tag");
    EXPECT_EQ(a.tag, SourceFileTag("core/common/error") + 10);
}

TEST(ErrorTest, CodeWords) {
    // HighWord and LowWord take the upper and lower 16 bits, so 0x2850006 splits into 0x0285 and
    // 0x0006.
    static_assert(HighWord(0x2850006) == 0x0285 && LowWord(0x2850006) == 0x0006, "split");
    static_assert(HighWord(0xFFF1) == 0 && LowWord(0xFFF1) == 0xFFF1, "split");
}

// Pairs each file code with the numeric value of its catalogue key. The codes in the second loop,
// whether between listed ones or outside the file range, report no key.
TEST(ErrorTest, FileCodesCarryTheirCatalogueMessages) {
    struct Case {
        ErrorCode code;
        std::uint32_t index;
    };
    constexpr Case kCases[] = {
        {0x40001, 87}, {0x40002, 68}, {0x40003, 100}, {0x40004, 65}, {0x40005, 92},
        {0x40006, 84}, {0x40007, 83}, {0x40008, 88},  {0x40009, 89}, {0x4000a, 62},
        {0x4000b, 81}, {0x4000c, 86}, {0x4000d, 61},  {0x4000e, 95}, {0x4000f, 58},
        {0x40011, 79}, {0x40013, 53}, {0x40014, 52},  {0x40017, 75}, {0x40019, 55},
        {0x4001a, 90}, {0x4001f, 74}, {0x40021, 96},  {0x40023, 91}, {0x40025, 72},
        {0x40026, 59}, {0x40029, 76}, {0x4002e, 60},
    };
    for (const Case& c : kCases) {
        MessageKey key;
        ASSERT_TRUE(FileErrorMessageKey(c.code, &key)) << std::hex << c.code;
        EXPECT_EQ(static_cast<std::uint32_t>(key), c.index) << std::hex << c.code;
    }
    MessageKey key;
    for (ErrorCode other : {0x40000u, 0x40010u, 0x40012u, 0x2850002u, 0u}) {
        EXPECT_FALSE(FileErrorMessageKey(other, &key)) << std::hex << other;
    }
}

TEST(ErrorTest, FileErrorWithoutCatalogueHasEmptyMessage) {
    // This precondition must hold for the rest of the test to mean anything: with no catalogue
    // text for the key, MakeFileError leaves the message empty instead of failing.
    ASSERT_EQ(GetMessageText(MessageKey::FileNotFound), nullptr);
    Error error = MakeFileError(FileErrorCode::NotFound, kSite);
    EXPECT_EQ(error.Code(), 0x40011u);
    EXPECT_TRUE(error.Message().empty());
}

}  // namespace
}  // namespace Common
