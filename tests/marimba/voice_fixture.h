// Voices for the tests: built the way their owners build them, released at
// the end with the host's accounting checked.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "marimba_voice.h"
#include "host_fixture.h"
#include "tables.h"

class VoiceTest : public hosttest::CleanHost {
protected:
    void TearDown() override {
        for (auto &m : modals_) {
            headersnd_free(m->strike_player);
            headersnd_free(m->vibrato_player);
        }
        for (auto &v : voices_) marimba_free(*v);
        CleanHost::TearDown();
    }
    // A modal voice with the strike table loaded, as its owner does.
    ModalVoice &modal(float sr = 44100.0f) {
        modals_.push_back(std::make_unique<ModalVoice>());
        ModalVoice &m = *modals_.back();
        modal_init(m, sr);
        headersnd_load(m.strike_player, strike_table(), strike_table_size, "oneshot");
        return m;
    }
    MarimbaVoice &marimba(float sr = 44100.0f, bool rate_independent = false) {
        voices_.push_back(std::make_unique<MarimbaVoice>());
        MarimbaVoice &v = *voices_.back();
        marimba_init(v, sr, rate_independent);
        return v;
    }

    std::vector<std::unique_ptr<ModalVoice>> modals_;
    std::vector<std::unique_ptr<MarimbaVoice>> voices_;
};

// The coefficients of a resonator tuned to f Hz with radius r.
inline ModeResonator tuned(float f, float r, float sr = 44100.0f) {
    ModeResonator m{};
    resonator_init(m);
    resonator_set_resonance(m, f, r, sr);
    return m;
}

#define EXPECT_TUNED(mode, f, r, sr)                        \
    do {                                                    \
        const ModeResonator want_ = tuned((f), (r), (sr));  \
        EXPECT_EQ((mode).feedback1, want_.feedback1);       \
        EXPECT_EQ((mode).feedback2, want_.feedback2);       \
    } while (0)
