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

TEST_F(BridgeTest, PathsReachInitUnchanged) {
    quilora::ServiceBridge bridge;
    ASSERT_TRUE(bridge.load(fixtureImage("good.jar"), "/sdcard/ModData/Папка с картами",
                            "relative/levels/"));
    EXPECT_EQ(support::calls::take(),
              (Calls{u"init|/sdcard/ModData/Папка с картами|relative/levels/"}));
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
    EXPECT_EQ(support::calls::take(),
              (Calls{u"finish|ABCDEF0123456789abcdef0123456789ABCDEF01|ExpertPlus|987654",
                     u"finish|h|Easy|-5"}));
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
