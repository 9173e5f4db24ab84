// The whole system on this machine: the game host opens the real mod library, whose start-up
// load brings the real service client (embedded in the library) into the JVM; the service
// client talks HTTPS to the stand-in web service, run as a separate process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "songcore/shared/SongCore.hpp"
#include "standin/bsml.hpp"
#include "standin/game.hpp"
#include "standin/modloader.hpp"
#include "service.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using namespace GlobalNamespace;

namespace {

constexpr char kToken[] = "e2e-token-7f3a";

// The stand-in web service as a child process, started as the simulator starts it; it stops
// when the object goes.
struct StandInService {
    sim::StandinProcess process;
    std::string problem;
    StandInService(std::string const& address, fs::path const& log) {
        sim::StandinOptions options;
        options.java = QUILORA_JAVA;
        options.class_path = std::string(QUILORA_STANDIN_JAR) + ":" + QUILORA_ANDROID_JSON_JAR;
        options.address = address;
        options.keystore = std::string(QUILORA_TLS_DIR) + "/server.p12";
        options.password = "standin";
        options.accounts = {std::string(kToken) + "=e2e_player"};
        options.extra = {"--demo", "1", "--log", log.string(), "--quiet"};
        problem = process.launch(options);
        if (problem.empty()) problem = process.wait_ready(60);
    }
};

// Runs main-thread frames in real time until `done` holds or `seconds` have passed.
template <typename Predicate>
bool runUntil(Predicate done, double seconds = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        standin::bsml::run_frame(1.0 / 72);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

std::string readAll(fs::path const& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

HMUI::CurvedTextMeshPro* textArea(HMUI::ViewController* vc, int index) {
    int seen = 0;
    for (auto* child : vc->get_transform()->children.at(0)->children)
        for (auto* c : child->gameObject->components)
            if (auto* text = dynamic_cast<HMUI::CurvedTextMeshPro*>(c))
                if (seen++ == index) return text;
    return nullptr;
}

UnityEngine::UI::Button* button(HMUI::ViewController* vc, std::string const& label) {
    for (auto* row : vc->get_transform()->children.at(0)->children)
        for (auto* cell : row->children)
            for (auto* c : cell->gameObject->components)
                if (auto* b = dynamic_cast<UnityEngine::UI::Button*>(c); b && b->label == label)
                    return b;
    return nullptr;
}

TEST(EndToEnd, BrowseInstallAndSubmitAScore) {
    std::string address = support::jvmProperty("quilora.standin.address");
    ASSERT_FALSE(address.empty()) << "run with the stand-in JVM options";
    fs::path root = fs::path(testing::TempDir()) / ("quilora-e2e-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::path files = root / "files", levels = root / "levels", log = root / "requests.log";
    fs::create_directories(files / "QuiloraRuvud");
    fs::create_directories(levels);
    std::ofstream(files / "QuiloraRuvud" / "session.json")
        << R"({"accessToken":")" << kToken << R"(","username":"e2e_player"})";

    StandInService service(address, log);
    ASSERT_EQ(service.problem, "");

    standin::modloader::set_files_dir(files);
    standin::songcore::set_preferred_path(levels);
    std::string error;
    void* mod = standin::modloader::open_mod(QUILORA_MOD_LIBRARY, &error);
    ASSERT_NE(mod, nullptr) << error;
    ASSERT_TRUE(standin::modloader::late_load(mod));
    standin::bsml::run_frame();  // the start-up load runs at the second update
    standin::bsml::run_frame();

    // The screen shows the first catalogue page's selected map.
    auto* vc = standin::bsml::open_screen();
    auto* selected = textArea(vc, 1);
    ASSERT_NE(selected, nullptr);
    ASSERT_TRUE(runUntil([&] { return selected->text.find(u"Neon Tide") != std::u16string::npos; }))
        << support::utf8(selected->text);
    EXPECT_NE(selected->text.find(u"Kite Assembly"), std::u16string::npos);
    EXPECT_NE(support::utf8(textArea(vc, 0)->text).find("e2e_player"), std::string::npos)
        << support::utf8(textArea(vc, 0)->text);

    // Install: the map lands in the custom-levels folder; the next pass asks for one rescan.
    auto* install = button(vc, "Установить карту");
    ASSERT_NE(install, nullptr);
    standin::songcore::clear_refresh_calls();
    standin::bsml::click(install);
    ASSERT_TRUE(runUntil([] { return !standin::songcore::refresh_calls().empty(); }))
        << support::utf8(textArea(vc, 0)->text);
    std::string hash;
    for (auto const& entry : fs::directory_iterator(levels)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("Quilora-", 0) == 0) hash = name.substr(8);
    }
    ASSERT_EQ(hash.size(), 40u);
    EXPECT_TRUE(fs::exists(levels / ("Quilora-" + hash) / "Info.dat"));
    runUntil([] { return false; }, 1.0);
    EXPECT_EQ(standin::songcore::refresh_calls(), std::vector<bool>{false});

    // A finished qualifying level reaches the service as a score upload.
    auto* self = new StandardLevelScenesTransitionSetupDataSO();
    auto* results = new LevelCompletionResults();
    auto* characteristic = new BeatmapCharacteristicSO();
    characteristic->serializedName = StringW("Standard");
    self->gameMode = StringW("Solo");
    self->gameplayModifiers = new GameplayModifiers();
    self->beatmapKey = {characteristic, BeatmapDifficulty::Easy, StringW("custom_level_" + hash)};
    results->invalidated = false;
    results->levelEndStateType = LevelCompletionResults::LevelEndStateType::Cleared;
    results->multipliedScore = 424242;
    results->modifiedScore = 424242;
    standin::game::clear_finish_calls();
    standin::game::end_level(self, results);
    EXPECT_EQ(standin::game::finish_calls().size(), 1u);
    std::string upload;
    ASSERT_TRUE(runUntil([&] {
        std::istringstream lines(readAll(log));
        for (std::string line; std::getline(lines, line);) {
            // One JSON object per request; its writer escapes '/' as "\/".
            for (auto at = line.find("\\/"); at != std::string::npos; at = line.find("\\/", at))
                line.erase(at, 1);
            if (line.find(R"("path":"/api/game/scores")") != std::string::npos) upload = line;
        }
        return !upload.empty();
    })) << readAll(log);
    EXPECT_NE(upload.find(R"("method":"POST")"), std::string::npos) << upload;
    EXPECT_NE(upload.find(std::string("Bearer ") + kToken), std::string::npos) << upload;
    EXPECT_NE(upload.find(hash), std::string::npos) << upload;
    EXPECT_NE(upload.find("424242"), std::string::npos) << upload;
    EXPECT_NE(upload.find("Easy"), std::string::npos) << upload;
    EXPECT_TRUE(support::androidLog().empty());
    fs::remove_all(root);
}

}  // namespace
