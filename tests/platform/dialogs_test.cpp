// Asynchronous dialogs answered by a test responder: the order in which they
// are shown, the maps their events carry, the joined user-name and password
// answer, the headless answers, and the blocking message box beside them.
#include "console_capture.h"
#include "core/ref_string.h"
#include "io/async_events.h"
#include "io/ds_map.h"
#include "platform/dialog_requests.h"
#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct Shown {
    std::string kind;
    int32_t id;
    std::string a, b;
};

// Calls are recorded and never answered from inside. A test therefore decides when the answer
// comes, and can look at the state between showing and answering.
class RecordingResponder : public DialogResponder {
public:
    void ShowInput(int32_t id, const char* prompt, const char* defaultText) override {
        shown.push_back({"input", id, Str(prompt), Str(defaultText)});
    }
    void ShowQuestion(int32_t id, const char* caption, const char* question) override {
        shown.push_back({"question", id, Str(caption), Str(question)});
    }
    void ShowLogin(int32_t id, const char* userName, const char* password) override {
        shown.push_back({"login", id, Str(userName), Str(password)});
    }
    void ShowAlert(int32_t id, const char* caption, const char* message) override {
        shown.push_back({"alert", id, Str(caption), Str(message)});
    }
    // A null pointer gets a text of its own, so a test can tell it from an empty string.
    static std::string Str(const char* s) { return s != nullptr ? s : "<null>"; }
    std::vector<Shown> shown;
};

// One delivered event: its type and its map's entries as texts and numbers.
struct Event {
    int32_t type = 0;
    std::map<std::string, std::string> texts;
    std::map<std::string, double> numbers;
};

// One asynchronous-event pass: every complete record becomes its event, its map
// is read and destroyed, and the record is deleted.
std::vector<Event> Pass() {
    std::vector<Event> events;
    // Held until the function returns, so the walk, the unlinking and the callbacks all run under
    // the lock.
    MutexGuard http(HttpMutex());
    HTTP_REQ_CONTEXT* prev = nullptr;
    HTTP_REQ_CONTEXT* r = g_pHttpHead;
    // Oldest first, as the list is walked from its tail end of requests.
    std::vector<std::pair<HTTP_REQ_CONTEXT*, HTTP_REQ_CONTEXT*>> complete;
    // The finished records are gathered before any is delivered. A request that completes because
    // of a callback is therefore left for the next pass.
    for (; r != nullptr; prev = r, r = r->m_pNext) {
        if (r->m_Status == HTTP_STATUS_COMPLETE) complete.emplace_back(prev, r);
    }
    for (auto it = complete.rbegin(); it != complete.rend(); ++it) {
        HTTP_REQ_CONTEXT* record = it->second;
        HTTP_REQ_CONTEXT* before = nullptr;
        // Earlier deliveries may have changed the list, so the predecessor is searched again from
        // the head instead of using the one stored. It stays null when the record is the head
        // itself.
        for (HTTP_REQ_CONTEXT* p = g_pHttpHead; p != record; p = p->m_pNext) before = p;
        AsyncList_Unlink(before, record);
        int32_t map = -1;
        Event e;
        // The record is already off the list but still alive here, since the callback reads its
        // user data. Afterwards the pass owns both the map and the record and frees them.
        e.type = record->m_pProcess(record, record->m_pUserData, &map);
        if (CDS_Map* m = GetDsMap(map)) {
            m->ForEach([&](CDS_MapEntry* entry) {
                const std::string key = RValue_StringText(entry->m_key);
                // Strings and numbers go to separate tables, so a test also checks the kind of an
                // entry by where it looks for it.
                if (KindOf(entry->m_value) == VALUE_STRING)
                    e.texts[key] = RValue_StringText(entry->m_value);
                else
                    e.numbers[key] = entry->m_value.val;
            });
        }
        DsMap_DestroyHandle(map);
        delete record;
        events.push_back(e);
    }
    return events;
}

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedLog = SetDeviceLogHook(ConsoleCapture::Hook);
        ConsoleCapture::Clear();
        SetDialogResponder(&responder);
    }
    void TearDown() override {
        // Whatever a test left undelivered is delivered and dropped.
        SetDialogResponder(nullptr);
        for (int i = 0; i < 8 && g_pFirstDialog != nullptr; ++i) {
            Dialog_AlertButton(0);
            Dialog_LoginCancel();
            Pass();
        }
        Dialogs_Reset();
        SetMessageDialogBackend(nullptr);
        SetDeviceLogHook(m_savedLog);
    }

    RecordingResponder responder;
    DeviceLogHook m_savedLog = nullptr;
};

TEST_F(Dialogs, InputDialogsAreShownOneAtATimeAfterTheEventOfThePrevious) {
    const int32_t first = InputQuery::InputAsync("Caption", "Your name?", "Bob");
    const int32_t second = InputQuery::InputAsync("Caption", "Age?", "");
    EXPECT_NE(first, second);
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_EQ(responder.shown[0].kind, "input");
    EXPECT_EQ(responder.shown[0].id, first);
    EXPECT_EQ(responder.shown[0].a, "Your name?");  // the caption is not shown
    EXPECT_EQ(responder.shown[0].b, "Bob");
    EXPECT_EQ(g_idDialog, first);

    Dialog_InputOK("12abc");
    // Answering takes the dialog off the screen at once, but the queue moves on only when its
    // event is delivered. The second prompt must therefore not appear until after Pass.
    EXPECT_EQ(g_idDialog, -1);
    EXPECT_EQ(responder.shown.size(), 1u);  // answered, not yet delivered

    std::vector<Event> events = Pass();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 63);
    EXPECT_EQ(events[0].numbers["id"], first);
    EXPECT_EQ(events[0].texts["result"], "12abc");
    // The number is read from the start of the text, so "12abc" gives 12. Text without a number
    // gives 0, and confirming an empty field still counts as confirmed, with status 1.
    EXPECT_EQ(events[0].numbers["value"], 12);
    EXPECT_EQ(events[0].numbers["status"], 1);

    ASSERT_EQ(responder.shown.size(), 2u);
    EXPECT_EQ(responder.shown[1].id, second);
    Dialog_InputOK("");
    events = Pass();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].texts["result"], "");
    EXPECT_EQ(events[0].numbers["value"], 0);
    EXPECT_EQ(events[0].numbers["status"], 1);
    EXPECT_EQ(g_pFirstDialog, nullptr);
}

TEST_F(Dialogs, QuestionAnswers) {
    struct Case {
        bool yes;
        const char* result;
        double value;
    };
    // The answer appears three times in the event: as text, as value and as status. That is why
    // the expected value also serves for the status.
    for (const Case& c : {Case{true, "1", 1}, Case{false, "0", 0}}) {
        const int32_t id = InputQuery::QuestionAsync(nullptr, "Quit?");
        ASSERT_FALSE(responder.shown.empty());
        EXPECT_EQ(responder.shown.back().a, "");  // an absent caption shows empty
        Dialog_QuestionAnswer(c.yes);
        std::vector<Event> events = Pass();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].numbers["id"], id);
        EXPECT_EQ(events[0].texts["result"], c.result);
        EXPECT_EQ(events[0].numbers["value"], c.value);
        EXPECT_EQ(events[0].numbers["status"], c.value);
    }
}

TEST_F(Dialogs, LoginAnswersSplitAtTheUserNamesLengthAndAreNeverLogged) {
    struct Case {
        bool ok;
        const char* user;
        const char* password;
        const char* wantUser;
        const char* wantPassword;
        double status;
    };
    // The status is the length of the user name plus one, or 0 without a name. For "a#b" with
    // "pw#1" the joined text is "a#b#pw#1"; splitting at the first separator would cut the name to
    // "a", while the length 3 finds the right one and gives status 4.
    const Case cases[] = {
        {true, "ab", "cd", "ab", "cd", 3},
        {true, "a#b", "pw#1", "a#b", "pw#1", 4},  // a separator inside the user name
        {true, "", "secret", "", "secret", 0},    // no user name: status 0, password kept
        {false, "", "", "", "", 0},               // cancel
    };
    for (const Case& c : cases) {
        InputQuery::LoginASync("defaultUser", "defaultPass");
        ASSERT_FALSE(responder.shown.empty());
        EXPECT_EQ(responder.shown.back().kind, "login");
        EXPECT_EQ(responder.shown.back().a, "defaultUser");
        EXPECT_EQ(responder.shown.back().b, "defaultPass");
        if (c.ok)
            Dialog_LoginOK(c.user, c.password);
        else
            Dialog_LoginCancel();
        std::vector<Event> events = Pass();
        ASSERT_EQ(events.size(), 1u) << c.user;
        EXPECT_EQ(events[0].texts["username"], c.wantUser);
        EXPECT_EQ(events[0].texts["password"], c.wantPassword);
        EXPECT_EQ(events[0].numbers["status"], c.status) << c.user;
    }
    // Both the separate passwords and the joined form "ab#cd" are searched for in the captured
    // lines, as is the default password handed to the login dialog.
    for (const char* secret : {"cd", "ab#cd", "secret", "pw#1", "defaultPass"}) {
        for (const std::string& line : ConsoleCapture::Lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

TEST_F(Dialogs, AsynchronousMessageReportsStatusZero) {
    const int32_t id = InputQuery::ShowMessageASync("Title", "Hello");
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_EQ(responder.shown[0].kind, "alert");
    EXPECT_EQ(responder.shown[0].a, "Title");
    EXPECT_EQ(responder.shown[0].b, "Hello");
    Dialog_AlertButton(0);
    std::vector<Event> events = Pass();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].numbers["id"], id);
    EXPECT_EQ(events[0].numbers["status"], 0);
    // A message has no answer to carry, so its map must hold no text entries at all.
    EXPECT_TRUE(events[0].texts.empty());
}

TEST_F(Dialogs, TheBlockingBoxLeavesTheDialogOnScreenWaiting) {
    static int boxes = 0;
    // The counter is static so that the lambda can use it without a capture. It is set back to 0
    // because it would keep its value if the test ran again in the same process.
    boxes = 0;
    SetMessageDialogBackend([](const char*) { ++boxes; });
    const int32_t id = InputQuery::InputAsync(nullptr, "Name?", "x");
    ShowMessage("Something went wrong");
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(ConsoleCapture::Has("Velqor: Something went wrong"));
    EXPECT_EQ(showMessageSync("again"), 0);
    // The blocking box has its own path and does not enter the queue, so the input dialog is still
    // the current one and can be answered as usual afterwards.
    EXPECT_EQ(g_idDialog, id);
    EXPECT_TRUE(Pass().empty());  // the input request is still waiting for its answer
    Dialog_InputOK("Ann");
    std::vector<Event> events = Pass();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].texts["result"], "Ann");
    EXPECT_EQ(events[0].numbers["status"], 1);
}

TEST_F(Dialogs, HeadlessRunsAnswerEachDialogWithItsDefault) {
    // Without a responder nobody can answer, so the dialogs close themselves: the input returns
    // its default text with status 1, the question answers no, and the login returns empty texts
    // instead of the defaults it was given.
    SetDialogResponder(nullptr);
    const int32_t input = InputQuery::InputAsync(nullptr, "Name?", "Bob");
    const int32_t question = InputQuery::QuestionAsync(nullptr, "Sure?");
    const int32_t login = InputQuery::LoginASync("user", "hidden");
    const int32_t message = InputQuery::ShowMessageASync(nullptr, "Hi");
    std::vector<Event> events;
    // A dialog gets its turn only after the event of the one before it, so one pass may not
    // deliver them all. Six passes leave room for the four, which must arrive in the order they
    // were requested.
    for (int i = 0; i < 6; ++i) {
        for (Event& e : Pass()) events.push_back(e);
    }
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].numbers["id"], input);
    EXPECT_EQ(events[0].texts["result"], "Bob");
    EXPECT_EQ(events[0].numbers["status"], 1);
    EXPECT_EQ(events[1].numbers["id"], question);
    EXPECT_EQ(events[1].numbers["status"], 0);
    EXPECT_EQ(events[2].numbers["id"], login);
    EXPECT_EQ(events[2].texts["username"], "");
    EXPECT_EQ(events[2].texts["password"], "");
    EXPECT_EQ(events[3].numbers["id"], message);
    EXPECT_EQ(ConsoleCapture::Count("takes its default answer"), 4);
    EXPECT_FALSE(ConsoleCapture::Has("hidden"));
}

}  // namespace
