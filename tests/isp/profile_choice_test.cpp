// ChooseProfile: the profile a run's choices name, with what the run changes in it.
#include "isp/profile_choice.h"

#include <gtest/gtest.h>

#include <optional>

#include "isp/profiles.h"
#include "upload_fixture.h"

namespace quobin {
namespace {

// The fast phase is set even when fast is false, so the upload and bootloader cases also prove
// that it is ignored there. An empty phaseMs leaves the phase to the chosen profile.
ProfileChoice Choice(bool fast, bool bootloader, std::optional<double> phaseMs = std::nullopt) {
  ProfileChoice choice;
  choice.fast = fast;
  choice.bootloader = bootloader;
  choice.fastPhaseMs = 0.02;
  choice.phaseMs = phaseMs;
  return choice;
}

TEST(ChooseProfile, TheChoicesPickTheProfileAndChangeOnlyWhatTheyName) {
  Texts texts;
  const FlashProfile upload = UploadProfile(texts, texts, {});
  const FlashProfile bootloader = BootloaderProfile(texts, texts, {});
  const FlashProfile fast = FastProfile(texts, texts, {}, 0.02);
  const struct {
    const char* name;
    ProfileChoice choice;
    // The base supplies the fields a choice must leave alone; restart and phaseMs stand apart
    // because a choice may change them. With fast and bootloader both set, the base stays the fast
    // profile and only restart comes from the bootloader.
    const FlashProfile& base;
    bool restart;
    double phaseMs;
  } cases[] = {
      {"upload", Choice(false, false), upload, upload.restart, kIspPhaseMs},
      {"bootloader", Choice(false, true), bootloader, kBootloaderRestart, kIspPhaseMs},
      {"fast", Choice(true, false), fast, fast.restart, 0.02},
      {"fast, RES held", Choice(true, true), fast, kBootloaderRestart, 0.02},
      {"phase from the start", Choice(false, false, 0.25), upload, upload.restart, 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FlashProfile p = ChooseProfile(c.choice, texts, texts);
    EXPECT_EQ(p.restart, c.restart);
    EXPECT_DOUBLE_EQ(p.phaseMs, c.phaseMs);
    EXPECT_EQ(p.pollReady, c.base.pollReady);
    EXPECT_EQ(p.sample, c.base.sample);
    EXPECT_EQ(p.trains.settle, c.base.trains.settle);
    EXPECT_EQ(p.trains.beforeEnable, c.base.trains.beforeEnable);
    // Compared by address: the profile has to report to the very object passed in.
    EXPECT_EQ(p.status, &texts);
    // Choice() never sets the fields behind these last checks, so they pin the defaults of
    // ProfileChoice.
    EXPECT_EQ(p.order, BitOrder::DataFirst);
    EXPECT_FALSE(p.slowPort);
    EXPECT_FALSE(p.phaseFitsClock);
    EXPECT_DOUBLE_EQ(p.resetHoldMs, kBoardResetHoldMs);
  }
}

TEST(ChooseProfile, TheRunsOwnSettingsAreCarriedOver) {
  Texts texts;
  ProfileChoice choice;
  choice.resetHoldMs = 10;
  // This order and the two flags below are the opposite of the defaults checked in the test above,
  // so a field that ChooseProfile forgot to copy would fail here.
  choice.order = BitOrder::ClockFirst;
  choice.slowPort = true;
  choice.phaseFitsClock = true;
  const FlashProfile p = ChooseProfile(choice, texts, texts);
  EXPECT_DOUBLE_EQ(p.resetHoldMs, 10);
  EXPECT_EQ(p.order, BitOrder::ClockFirst);
  EXPECT_TRUE(p.slowPort);
  EXPECT_TRUE(p.phaseFitsClock);
}

}  // namespace
}  // namespace quobin
