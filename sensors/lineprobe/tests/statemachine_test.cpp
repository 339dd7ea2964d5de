// The serial state machine's transitions, table-wise: each configuration is driven through its
// events (the timer events delivered by the test, the real timers set far away) and the states and
// hooks are checked after each.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/board/simboard.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "sensors/lineprobe/SerialStateMachine.h"

namespace {

// Runs a scripted subclass of the serial state machine through tables of events and compares the
// state and the hooks called after each one. A row configures a new machine on port 3, feeds it
// its steps in order and reads back the text the overridden hooks have gathered, so each step
// depends on the state the one before it left. The pseudo-terminal peer is created first and
// serves all rows. A second test skips the events and checks the bytes a transmitted command puts
// on the line.
constexpr long kFar = 600000;  // the machine's own timer never fires during a test

// The hooks append to one string instead of setting flags, so a wrong order fails a step just as a
// missing call does.
class CScriptedMachine : public CSerialStateMachine {
public:
    CScriptedMachine() : CSerialStateMachine(nullptr) { m_lPortNumber = 3; }
    // The thread is stopped here, while the overrides and the notes still exist; once this
    // destructor has finished, a hook called from the thread would no longer find them.
    ~CScriptedMachine() override { StopMachineThread(); }
    // Only the text "end" completes a measurement: in the first row "1" leaves the machine
    // receiving, and "end" takes it to idle with "done" noted after the parse.
    BOOL ParseDataLine(const CString& line) override {
        Note("parse:" + line.str());
        return line == "end";
    }
    BOOL EnablePower(BOOL on, BOOL) override {
        Note(on ? "power on" : "power off");
        return TRUE;
    }
    // Leaves no note, so the expected texts need not mention it.
    BOOL CancelPowerSchedule() override { return TRUE; }
    // The serial sensor decides whether a reset is due; here the row does.
    BOOL OnAutoResetOnError() override { return autoReset ? CSerialStateMachine::OnAutoResetOnError() : FALSE; }
    // With FALSE a measurement that times out returns to idle; with TRUE the same timer event
    // leads to the power-down state.
    BOOL autoReset = FALSE;
    void OnReadDataDone() override { Note("done"); }
    void OnDiscardingSensorData(const CString& line) override { Note("discard:" + line.str()); }
    void OnUnexpectedEvent(int event, const CString& text) override { Note("unexpected"); }
    void Note(const std::string& s) { notes += (notes.empty() ? "" : ",") + s; }
    // Empties the notes as it hands them over, so each step is compared with its own hooks only.
    std::string TakeNotes() {
        std::string n = notes;
        notes.clear();
        return n;
    }
    std::string notes;
};

// Empty notes are a check too: the step must not call a hook that leaves a note.
struct Step {
    int event;          // SSM_EVENT_*, or -1 for StartMeasure through its guard
    const char* line;   // the text of a response
    int state;          // the state after the event
    const char* notes;  // hooks called, in order
};

struct Row {
    const char* name;
    std::function<void(CScriptedMachine&)> configure;
    std::vector<Step> steps;
};

TEST(SerialStateMachine, Transitions) {
    platform::simboard::Reset();
    kelptest::PseudoTerminalPeer peer(3);
    ASSERT_TRUE(peer.ok());
    auto noPower = [](CScriptedMachine& m) { m.m_bPowerControl = FALSE; };
    const Row rows[] = {
        {"no power control, no commands",
         noPower,
         {{SSM_EVENT_INIT, "", SSM_STATE_MEASURE_IDLE, ""},
          {SSM_EVENT_RESPONSE, "early", SSM_STATE_MEASURE_IDLE, "discard:early"},
          {SSM_EVENT_START_MEASURE, "", SSM_STATE_RECEIVE_DATA1, ""},
          {SSM_EVENT_START_MEASURE, "", SSM_STATE_RECEIVE_DATA1, "unexpected"},
          {SSM_EVENT_RESPONSE, "1", SSM_STATE_RECEIVE_DATA1, "parse:1"},
          {SSM_EVENT_RESPONSE, "end", SSM_STATE_MEASURE_IDLE, "parse:end,done"},
          {SSM_EVENT_DEINIT, "", SSM_STATE_INACTIVE, ""},
          {SSM_EVENT_DEINIT, "", SSM_STATE_INACTIVE, ""},
          {SSM_EVENT_TIMER, "", SSM_STATE_INACTIVE, "unexpected"}}},
        {"power per measurement, scheduler off, warm-up, start-up, poll",
         [](CScriptedMachine& m) {
             // A time above zero makes the machine stop in the warm-up state until the test
             // delivers the timer event; the next row sets 0 and goes straight to receiving.
             m.m_lWarmupTime = kFar;
             m.m_strStartupCommand = "S";
             m.m_lStartupTime = kFar;
             m.m_strPollCommand = "P";
             m.m_lDataInhibitWindow = kFar;
             m.m_lReceiveWindow = kFar;
         },
         {{SSM_EVENT_INIT, "", SSM_STATE_MEASURE_IDLE, ""},
          {SSM_EVENT_START_MEASURE, "", SSM_STATE_MEASURE_WARMUP, "power on"},
          {SSM_EVENT_RESPONSE, "noise", SSM_STATE_MEASURE_WARMUP, "discard:noise"},
          {SSM_EVENT_TIMER, "", SSM_STATE_MEASURE_START_SENSOR, ""},
          {SSM_EVENT_TIMER, "", SSM_STATE_MEASURE_POLL_DATA, ""},
          {SSM_EVENT_TIMER, "", SSM_STATE_RECEIVE_DATA1, ""},
          {SSM_EVENT_TIMER, "", SSM_STATE_MEASURE_IDLE, "done,power off"},
          {SSM_EVENT_DEINIT, "", SSM_STATE_DEINIT_POWER_DOWN, "power off"},
          {SSM_EVENT_TIMER, "", SSM_STATE_INACTIVE, ""}}},
        {"power per measurement, no warm-up",
         [](CScriptedMachine& m) {
             m.m_lWarmupTime = 0;
             m.m_lReceiveWindow = kFar;
         },
         {{SSM_EVENT_INIT, "", SSM_STATE_MEASURE_IDLE, ""},
          {SSM_EVENT_START_MEASURE, "", SSM_STATE_RECEIVE_DATA1, "power on"},
          {SSM_EVENT_RESPONSE, "end", SSM_STATE_MEASURE_IDLE, "parse:end,done,power off"}}},
        {"continuous power, start-up at init, data-off after receiving",
         [](CScriptedMachine& m) {
             // Power is switched on at init and stays on, so the measurement steps of this row
             // expect no power notes.
             m.m_bContinuousPower = TRUE;
             m.m_lWarmupTime = kFar;
             m.m_strStartupCommand = "S";
             m.m_lStartupTime = kFar;
             // Adds a stop-data state between "done" and idle, left by one more timer event.
             m.m_strDataOffCommand = "D";
             m.m_lDataOffTime = kFar;
             m.m_lReceiveWindow = kFar;
         },
         {{SSM_EVENT_INIT, "", SSM_STATE_INIT_WARMUP, "power on"},
          {SSM_EVENT_TIMER, "", SSM_STATE_INIT_START_SENSOR, ""},
          {SSM_EVENT_TIMER, "", SSM_STATE_MEASURE_IDLE, ""},
          {SSM_EVENT_START_MEASURE, "", SSM_STATE_RECEIVE_DATA1, ""},
          {SSM_EVENT_TIMER, "", SSM_STATE_RECEIVE_STOP_DATA, "done"},
          {SSM_EVENT_TIMER, "", SSM_STATE_MEASURE_IDLE, ""}}},
        {"auto reset after a measurement without data",
         [](CScriptedMachine& m) {
             m.m_lWarmupTime = 0;
             m.autoReset = TRUE;
         },
         {{SSM_EVENT_INIT, "", SSM_STATE_MEASURE_IDLE, ""},
          {SSM_EVENT_START_MEASURE, "", SSM_STATE_RECEIVE_DATA1, "power on"},
          {SSM_EVENT_TIMER, "", SSM_STATE_DEINIT_POWER_DOWN, "done,power off"},
          // Powered down for the minimum time, then initialised again.
          {SSM_EVENT_TIMER, "", SSM_STATE_MEASURE_IDLE, ""}}},
        {"no power control, shut-down command",
         [](CScriptedMachine& m) {
             m.m_bPowerControl = FALSE;
             // Without this command and without power control, deinit goes straight to inactive,
             // as in the first row.
             m.m_strShutdownCommand = "X";
             m.m_lShutdownTime = kFar;
         },
         {{SSM_EVENT_INIT, "", SSM_STATE_MEASURE_IDLE, ""},
          {SSM_EVENT_DEINIT, "", SSM_STATE_DEINIT_STOP_SENSOR, ""},
          {SSM_EVENT_RESPONSE, "bye", SSM_STATE_DEINIT_STOP_SENSOR, "discard:bye"},
          {SSM_EVENT_TIMER, "", SSM_STATE_INACTIVE, ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CScriptedMachine m;
        m.m_bWakeupEnabled = FALSE;
        // Set before configure runs, so a row can still replace it.
        m.m_lReceiveWindow = kFar;
        row.configure(m);
        for (const Step& step : row.steps) {
            if (step.event == SSM_EVENT_INIT && m.GetState(5000) == SSM_STATE_INACTIVE) {
                EXPECT_TRUE(m.StartInit());
            } else if (step.event == SSM_EVENT_START_MEASURE) {
                // The guard must refuse a start outside idle. The raw event is then fed in as
                // well, which is how the second start in the first row gets its "unexpected" note.
                const bool idle = m.GetState(5000) == SSM_STATE_MEASURE_IDLE;
                EXPECT_EQ(m.StartMeasure(), idle ? TRUE : FALSE);
                if (!idle) m.OnInputEvent(SSM_EVENT_START_MEASURE, "");
            } else {
                // Timer events enter here in place of the real timers.
                m.OnInputEvent(step.event, step.line);
            }
            EXPECT_EQ(m.GetState(5000), step.state) << CSerialStateMachine::GetEventName(step.event, step.line).GetString();
            EXPECT_EQ(m.TakeNotes(), step.notes) << CSerialStateMachine::GetEventName(step.event, step.line).GetString();
        }
        // Inactive means closed: the port is free for the next row.
        if (m.GetState(5000) == SSM_STATE_INACTIVE) {
            EXPECT_EQ(m.GetOpenPort(), 0);
        }
        // Discards the commands a row has sent, which this test does not read.
        peer.Drain(1);
    }
}

TEST(SerialStateMachine, CommandTerminationAndWakeup) {
    platform::simboard::Reset();
    kelptest::PseudoTerminalPeer peer(3);
    struct Case {
        long termination;
        BOOL wakeup;
        std::string sent;
    };
    // Terminations 0 and 7 both add nothing. The last text needs its explicit length of 2, because
    // a plain literal would end at the leading zero byte, the wake-up character of a machine on
    // which none was set.
    const Case cases[] = {{1, FALSE, "Q\r\n"}, {2, FALSE, "Q\r"}, {3, FALSE, "Q\n"}, {0, FALSE, "Q"}, {7, TRUE, std::string("\0Q", 2)}};
    CScriptedMachine m;
    ASSERT_TRUE(m.Open(3, 9600, 8, 0, 0, 0, FALSE, FALSE, FALSE));
    m.m_lWakeupDelay = 0;
    for (const Case& c : cases) {
        m.m_lCommandTermination = c.termination;
        m.m_bWakeupEnabled = c.wakeup;
        m.TransmitToSensor("Q");
        // Reads just the expected number of bytes; a surplus byte would show up at the front of
        // the next case.
        EXPECT_EQ(peer.Receive(c.sent.size(), 5000), c.sent) << c.termination;
    }
    m.Close();
}

}  // namespace
