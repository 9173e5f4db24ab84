// The service bridge against a real JVM, with fixture service clients.
#include "bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scotland2/shared/modloader.h"
#include "support.hpp"

using support::androidLog;
using support::bridgeFailure;
using support::fixtureImage;
using Calls = std::vector<std::u16string>;

namespace {

class BridgeTest : public testing::Test {
  protected:
    void SetUp() override {
        support::calls::reset();
        support::clearAndroidLog();
    }
};

// Nothing in this program loads the process bridge: its wrappers stay silent.
TEST_F(BridgeTest, WrappersAreSilentWhileNotReady) {
    quilora::ServiceBridge fresh;
    EXPECT_FALSE(fresh.ready());
    for (int round = 0; round < 2; ++round) {
        bridgeAction("link", u"x");
        bridgeFinish("0123456789012345678901234567890123456789", "Easy", 10);
        EXPECT_EQ(bridgeText(0), u"");
        EXPECT_FALSE(bridgeTakeInstall());
        fresh.action("open", u"");
        EXPECT_EQ(fresh.text(1), u"");
        EXPECT_FALSE(fresh.takeInstall());
        fresh.finish("h", "Hard", 1);
    }
    EXPECT_TRUE(androidLog().empty());
    EXPECT_TRUE(support::calls::take().empty());
    EXPECT_FALSE(support::env()->ExceptionCheck());
}

TEST_F(BridgeTest, LoadsOnceAndNeverCallsInitAgain) {
    quilora::ServiceBridge bridge;
    ASSERT_TRUE(bridge.load(fixtureImage("good.jar"), "/files/a", "/levels/b"));
    EXPECT_TRUE(bridge.ready());
    EXPECT_EQ(support::calls::take(), (Calls{u"init|/files/a|/levels/b"}));

    // Other paths, and even an image that cannot load: the ready bridge answers at once.
    EXPECT_TRUE(bridge.load(fixtureImage("good.jar"), "/elsewhere", "/other"));
    EXPECT_TRUE(bridge.load(fixtureImage("not-an-image.txt"), "/x", "/y"));
    EXPECT_TRUE(support::calls::take().empty());
    EXPECT_TRUE(androidLog().empty());
}

// The folders come as UTF-8 and reach init as the same characters, those outside the Basic
// Multilingual Plane included (modified UTF-8 would garble them); bytes that are no UTF-8
// arrive as U+FFFD.
TEST_F(BridgeTest, PathsReachInitUnchanged) {
    struct Case {
        char const* files;
        char const* levels;
        char16_t const* received;
    };
    Case const cases[] = {
        {"/sdcard/ModData/Папка с картами", "relative/levels/",
         u"init|/sdcard/ModData/Папка с картами|relative/levels/"},
        {"/sdcard/Mods/🎵 карты", "/sdcard/😀/𝄞 levels",
         u"init|/sdcard/Mods/🎵 карты|/sdcard/😀/𝄞 levels"},
        {"/bad\xFF/\xF0\x9F\x8E", "/\xC0\xAF/\xED\xA0\x80/end",
         u"init|/bad\uFFFD/\uFFFD|/\uFFFD\uFFFD/\uFFFD\uFFFD\uFFFD/end"},
        {"", "", u"init||"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.files);
        quilora::ServiceBridge bridge;
        ASSERT_TRUE(bridge.load(fixtureImage("good.jar"), c.files, c.levels));
        EXPECT_EQ(support::calls::take(), (Calls{c.received}));
    }
    EXPECT_TRUE(androidLog().empty());
}

TEST(Utf16FromUtf8, ConvertsExactlyAndReplacesWhatIsNoUtf8) {
    struct Case {
        std::string_view utf8;
        std::u16string_view utf16;
    };
    using namespace std::literals;
    Case const cases[] = {
        {"", u""},
        {"plain ASCII /x", u"plain ASCII /x"},
        {"a\0b"sv, u"a\0b"sv},  // a NUL is a character like another
        {"\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xEF\xBF\xBF", u"\u0080 \u07FF \u0800 \uFFFF"},
        {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", u"\U00010000 \U0010FFFF"},
        {"🎵 карты", u"🎵 карты"},
        // Each maximal part of a sequence that cannot go on is one U+FFFD.
        {"\x80\xBF", u"\uFFFD\uFFFD"},                      // continuation bytes alone
        {"\xC0\xAF\xC1\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong two-byte forms
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xF5\xFF\xFE", u"\uFFFD\uFFFD\uFFFD"},            // bytes never in UTF-8
        {"x\xF0\x9F\x8Ey", u"x\uFFFDy"},                    // a cut four-byte sequence
        {"\xE2\x82", u"\uFFFD"},                            // cut at the end
        {"\xC3(\xE2\x82\xAC", u"\uFFFD(€"},                 // the next character survives
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.utf8)));
        EXPECT_EQ(quilora::utf16FromUtf8(c.utf8), c.utf16);
    }
}

struct FailingImage {
    char const* image;
    char const* step;
    bool initCalled;
};

class FailingImageTest : public BridgeTest, public testing::WithParamInterface<FailingImage> {};

TEST_P(FailingImageTest, FailsAtItsStepThenLoadsFromScratch) {
    auto const& c = GetParam();
    quilora::ServiceBridge bridge;
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(bridge.load(fixtureImage(c.image), "/f", "/l"));
        EXPECT_FALSE(bridge.ready());
        EXPECT_EQ(androidLog(), std::vector{bridgeFailure(c.step)}) << "attempt " << attempt;
        Calls expected;
        if (c.initCalled) expected.push_back(u"init|/f|/l");
        EXPECT_EQ(support::calls::take(), expected);
        EXPECT_FALSE(support::env()->ExceptionCheck());
        support::clearAndroidLog();

        // Nothing was kept: the wrappers stay silent.
        bridge.action("open", u"");
        EXPECT_EQ(bridge.text(0), u"");
        EXPECT_FALSE(bridge.takeInstall());
        EXPECT_TRUE(androidLog().empty());
        EXPECT_TRUE(support::calls::take().empty());
    }

    // A later attempt starts from the first step with a new class loader.
    ASSERT_TRUE(bridge.load(fixtureImage("good.jar"), "/f2", "/l2"));
    EXPECT_EQ(support::calls::take(), (Calls{u"init|/f2|/l2"}));
    bridge.action("refresh", u"");
    EXPECT_EQ(support::calls::take(), (Calls{u"action|refresh|"}));
    EXPECT_TRUE(androidLog().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Images, FailingImageTest,
    testing::Values(FailingImage{"not-an-image.txt", "new loader", false},
                    FailingImage{"no-bridge.jar", "load bridge", false},
                    FailingImage{"missing-finish.jar", "bridge methods", false},
                    FailingImage{"instance-take-install.jar", "bridge methods", false},
                    FailingImage{"init-throws.jar", "init", true}),
    [](auto const& info) {
        std::string name = info.param.image;
        for (auto& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

class ReadyBridgeTest : public BridgeTest {
  protected:
    void SetUp() override {
        BridgeTest::SetUp();
        ASSERT_TRUE(bridge.load(fixtureImage("good.jar"), "/f", "/l"));
        support::calls::take();
    }
    quilora::ServiceBridge bridge;
};

TEST_F(ReadyBridgeTest, Utf16TextsPassBothWaysUnchanged) {
    // Surrogate pairs, Cyrillic, a lone surrogate and a NUL: no code unit may change.
    static constexpr char16_t raw[] = u"Поиск 🎵 карт 😀\U0001F600 x\xD83D y\0z";
    std::u16string const withNul(raw, std::size(raw) - 1);
    bridge.action("search", withNul);
    EXPECT_EQ(support::calls::take(), (Calls{u"action|search|" + withNul}));

    support::calls::setText(0, withNul);
    EXPECT_EQ(bridge.text(0), withNul);

    // An empty argument arrives as an empty text, not as null.
    bridge.action("open", u"");
    EXPECT_EQ(support::calls::take(), (Calls{u"action|open|"}));
    EXPECT_TRUE(androidLog().empty());
}

TEST_F(ReadyBridgeTest, TextSlots) {
    support::calls::setText(0, u"Аккаунт: игрок");
    support::calls::setText(1, std::nullopt);  // the service client answers null
    support::calls::setText(2, u"");
    EXPECT_EQ(bridge.text(0), u"Аккаунт: игрок");
    EXPECT_EQ(bridge.text(1), u"");
    EXPECT_EQ(bridge.text(2), u"");
    EXPECT_EQ(bridge.text(4000000000u), u"");  // an unsigned slot beyond int range
    EXPECT_TRUE(androidLog().empty());
}

TEST_F(ReadyBridgeTest, TakeInstallFailureIsLoggedOnceAndTheNextCallWorks) {
    support::calls::setInstalled();
    support::calls::failTakeInstall(1);
    EXPECT_FALSE(bridge.takeInstall());
    EXPECT_EQ(androidLog(), std::vector{bridgeFailure("takeInstall")});
    EXPECT_FALSE(support::env()->ExceptionCheck());
    support::clearAndroidLog();
    EXPECT_TRUE(bridge.takeInstall());
    EXPECT_FALSE(bridge.takeInstall());
    EXPECT_TRUE(androidLog().empty());
}

TEST_F(ReadyBridgeTest, FinishPassesItsThreeValues) {
    bridge.finish("ABCDEF0123456789abcdef0123456789ABCDEF01", "ExpertPlus", 987654);
    bridge.finish("h", "Easy", -5);
    bridge.finish("хэш 🎵", "Сложно 𝄞", 7);
    EXPECT_EQ(support::calls::take(),
              (Calls{u"finish|ABCDEF0123456789abcdef0123456789ABCDEF01|ExpertPlus|987654",
                     u"finish|h|Easy|-5", u"finish|хэш 🎵|Сложно 𝄞|7"}));
}

// A Java exception that other code left pending on the calling thread is not the bridge's: it
// makes no JNI call while one is pending (the VM forbids it), leaves that exception to its
// owner and answers the neutral result, logging it once for calls that keep finding one.
TEST_F(ReadyBridgeTest, ExceptionPendingOnEntryIsLeftToItsOwner) {
    JNIEnv* env = support::env();
    support::calls::setText(0, u"текст");
    support::calls::setInstalled();
    quilora::ServiceBridge unloaded;

    for (int stretch = 0; stretch < 2; ++stretch) {
        SCOPED_TRACE(stretch);
        jclass failure = env->FindClass("java/lang/IllegalStateException");
        ASSERT_NE(failure, nullptr);
        ASSERT_EQ(env->ThrowNew(failure, "other code's failure"), 0);
        jthrowable thrown = env->ExceptionOccurred();

        for (int round = 0; round < 3; ++round) {
            bridge.action("refresh", u"x");
            EXPECT_EQ(bridge.text(0), u"");
            EXPECT_FALSE(bridge.takeInstall());
            bridge.finish("h", "Easy", 1);
            EXPECT_FALSE(unloaded.load(fixtureImage("good.jar"), "/f", "/l"));
        }

        // Still the same exception, pending.
        ASSERT_TRUE(env->ExceptionCheck());
        jthrowable pending = env->ExceptionOccurred();
        env->ExceptionClear();
        EXPECT_TRUE(env->IsSameObject(pending, thrown));
        env->DeleteLocalRef(pending);
        env->DeleteLocalRef(thrown);
        env->DeleteLocalRef(failure);

        // Once for the calls of this thread that found one pending, with the first call's name.
        EXPECT_EQ(androidLog(), std::vector{support::pendingException("action")});
        support::clearAndroidLog();
        EXPECT_TRUE(support::calls::take().empty()) << "no call reached the client";
        EXPECT_FALSE(unloaded.ready());

        // Nothing pending: the calls work again, and the install waited for them.
        EXPECT_EQ(bridge.text(0), u"текст");
        EXPECT_TRUE(bridge.takeInstall());
        support::calls::setInstalled();
        EXPECT_TRUE(androidLog().empty());
    }
}

jint liveJavaThreads() {
    JNIEnv* env = support::env();
    jclass thread = env->FindClass("java/lang/Thread");
    jmethodID activeCount = env->GetStaticMethodID(thread, "activeCount", "()I");
    jint n = env->CallStaticIntMethod(thread, activeCount);
    EXPECT_FALSE(env->ExceptionCheck());
    env->DeleteLocalRef(thread);
    return n;
}

TEST_F(ReadyBridgeTest, WorksFromAThreadThatWasNotAttached) {
    support::calls::setText(2, u"Рейтинг");
    jint const threadsBefore = liveJavaThreads();
    std::u16string seen;
    jint before = 0, after = 0, afterSecondCall = 0;
    std::thread worker([&] {
        JNIEnv* env = nullptr;
        before = modloader_jvm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
        seen = bridge.text(2);
        after = modloader_jvm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
        bridge.action("leader", u"");
        afterSecondCall = modloader_jvm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
    });
    worker.join();
    EXPECT_EQ(before, JNI_EDETACHED);
    EXPECT_EQ(after, JNI_OK);  // the bridge attached the thread and left it attached
    EXPECT_EQ(afterSecondCall, JNI_OK);
    EXPECT_EQ(seen, u"Рейтинг");
    EXPECT_EQ(support::calls::take(), (Calls{u"action|leader|"}));
    EXPECT_TRUE(androidLog().empty());
    // The thread was detached as it ended, so the VM no longer counts it.
    for (int i = 0; i < 100 && liveJavaThreads() != threadsBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(liveJavaThreads(), threadsBefore);
}

TEST(BridgeVm, NoVmMeansSilentFailure) {
    JavaVM* vm = modloader_jvm;
    modloader_jvm = nullptr;
    quilora::ServiceBridge bridge;
    bool loaded = bridge.load(fixtureImage("good.jar"), "/f", "/l");
    modloader_jvm = vm;
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(bridge.ready());
    EXPECT_TRUE(support::calls::take().empty());
}

}  // namespace
