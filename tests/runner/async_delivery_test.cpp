// The asynchronous-events phase: requests newest first, then posted events in
// posting order, events posted during the phase delivered in it, each event's
// map readable as async_load and destroyed after it, progress reports of
// requests whose data is arriving, and the subtypes that are never delivered.
#include "step_fixture.h"

#include "io/async_events.h"
#include "io/ds_map.h"
#include "runner/async_delivery.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// The room holds one instance of object 0, so a handler runs once for each delivered event and the
// length of Seen() counts deliveries.
vqgame::GameWriter OneInstanceGame() {
    vqgame::GameWriter w;
    w.Header().rooms = {0};
    vqgame::AddObjects(w, {vqgame::Named("A")});
    vqgame::RoomSpec room;
    room.name = "rm_only";
    room.instances = {{.objectIndex = 0, .id = 100001}};
    room.creationOrder = {100001};
    vqgame::AddRoomChunk(w, {room});
    return w;
}

// What each delivered event saw: its "n" entry, or the status of a progress map.
Lines& Seen() {
    // The list is static, so it outlives each test; SetUp has to clear it or entries of an earlier
    // test would show up in the next one.
    static Lines seen;
    return seen;
}
std::vector<int32_t>& EventMaps() {
    static std::vector<int32_t> maps;
    return maps;
}

std::string Entry(int32_t map, const char* key) {
    CDS_Map* m = GetDsMap(map);
    if (m == nullptr) return "<no map>";
    RValue k{};
    ZZCreateString(&k, key);
    CDS_MapEntry* e = m->Find(&k);
    FREE_RValue(&k);
    if (e == nullptr) return "<none>";
    if (KindOf(e->m_value) == VALUE_STRING) return RValue_StringText(e->m_value);
    return std::to_string(static_cast<int>(e->m_value.val));
}

// Notes the map id while the event runs, because g_HTTP_AsyncLoad is -1 again after the phase and
// the tests later ask whether that map still exists.
void Record(CInstance*) {
    EventMaps().push_back(g_HTTP_AsyncLoad);
    const std::string n = Entry(g_HTTP_AsyncLoad, "n");
    // Progress maps carry no "n", so they are recorded through their status, for example as
    // "status 1".
    Seen().push_back(n != "<none>" ? n : "status " + Entry(g_HTTP_AsyncLoad, "status"));
}

// Queues an event with a one-entry map. The caller gets the id only to check it afterwards: the
// phase destroys the map, also when the subtype is never delivered.
int32_t Post(const char* n, int32_t type = 70) { 
    const int32_t map = CreateDsMap(1, "n", 0.0, n);
    CreateAsynEventWithDSMap(map, type);
    return map;
}

// A request whose process callback answers with a map of its name.
int32_t ProcessRequest(HTTP_REQ_CONTEXT*, void* name, int32_t* mapOut) {
    *mapOut = CreateDsMap(1, "n", 0.0, static_cast<const char*>(name));
    // The return value is the event subtype: it matches the handlers the tests register under
    // EVENT_OTHER 62.
    return 62;
}
// The name travels as the callback's void pointer, and ProcessRequest only reads it, hence the
// const_cast. No call adds the request to the list; constructing it is enough for the phase to
// find it.
HTTP_REQ_CONTEXT* Request(const char* name) {
    return new HTTP_REQ_CONTEXT("http://localhost/", 0, ProcessRequest, nullptr, const_cast<char*>(name), false);
}
// Marks the data as arrived. The status is written under HttpMutex, as are the other request
// fields these tests set.
void Complete(HTTP_REQ_CONTEXT* r) {
    MutexGuard lock(HttpMutex());
    r->m_Status = HTTP_STATUS_COMPLETE;
}

class AsyncDeliveryTest : public StepGameTest {
protected:
    void SetUp() override {
        StepGameTest::SetUp();
        Seen().clear();
        EventMaps().clear();
    }
};

TEST_F(AsyncDeliveryTest, RequestsNewestFirstThenPostedEventsInOrder) {
    Begin(OneInstanceGame(), {{0, EVENT_OTHER, 62, Record},
                              {0, EVENT_OTHER, 70, [](CInstance* self) {
                                   // Record has to run first, so that Seen().back() is the event
                                   // being handled. The name check keeps the new event from
                                   // posting another one in turn.
                                   Record(self);
                                   // Posted from inside an event: delivered in this phase.
                                   if (Seen().back() == "posted 1") Post("from handler");
                               }}});
    EXPECT_EQ(g_HTTP_AsyncLoad, -1);
    const int32_t idBefore = g_HTTP_ID;
    // Requests and posts alternate here, so delivery in plain order of creation would fail: the
    // expected list has both requests first, 2 before 1, and then the posts.
    HTTP_REQ_CONTEXT* r1 = Request("request 1");
    Post("posted 1");
    HTTP_REQ_CONTEXT* r2 = Request("request 2");
    Post("posted 2");
    Complete(r1);
    Complete(r2);
    EXPECT_EQ(g_HTTP_ID, idBefore + 4);  // posted events consume ids too
    ASSERT_TRUE(Step());

    EXPECT_EQ(Seen(), (Lines{"request 2", "request 1", "posted 1", "posted 2", "from handler"}));
    EXPECT_EQ(g_HTTP_AsyncLoad, -1);
    for (int32_t map : EventMaps()) EXPECT_FALSE(DsMap_Exists(map)) << map;
    EXPECT_EQ(g_pHttpHead, nullptr);
    // A second step must add nothing, which shows that the first one emptied the queue.
    ASSERT_TRUE(Step());
    EXPECT_EQ(Seen().size(), 5u);
}

// If the phase destroyed whatever map has the event's id at the end, it would take away the map
// the handler has just published in the same slot.
TEST_F(AsyncDeliveryTest, AMapThatReusesTheEventsSlotOutlivesTheEvent) {
    static int32_t s_made;
    // The lambda captures nothing, so the result goes through a static, which must be reset by
    // hand on each run.
    s_made = -1;
    Begin(OneInstanceGame(), {{0, EVENT_OTHER, 70, [](CInstance*) {
                                   const int32_t event = g_HTTP_AsyncLoad;
                                   DsMap_DestroyHandle(event);
                                   s_made = DsMap_Publish(new CDS_Map());
                                   EXPECT_EQ(s_made, event);  // the freed slot is taken again
                               }}});
    Post("x");
    ASSERT_TRUE(Step());
    ASSERT_GE(s_made, 0);
    EXPECT_TRUE(DsMap_Exists(s_made));
    DsMap_DestroyHandle(s_made);
}

TEST_F(AsyncDeliveryTest, ProgressEveryStepUntilCompleteAndUndeliveredSubtypes) {
    // Subtype 65 gets a handler too, so its silence later means the event was not delivered, not
    // that nobody listened.
    Begin(OneInstanceGame(), {{0, EVENT_OTHER, 62, Record}, {0, EVENT_OTHER, 65, Record}});
    HTTP_REQ_CONTEXT* r = Request("download");
    {
        MutexGuard lock(HttpMutex());
        r->m_Status = HTTP_STATUS_IN_PROGRESS;
        r->m_DataLength = 10;
        r->m_ContentLength = 100;
    }
    ASSERT_TRUE(Step());
    // Two steps with unchanged progress give two reports, so a report does not depend on new data
    // and does not end the request.
    ASSERT_TRUE(Step());
    EXPECT_EQ(Seen(), (Lines{"status 1", "status 1"}));
    Complete(r);
    const int32_t unused = Post("never", 65);
    const int32_t low = Post("never", 59);
    ASSERT_TRUE(Step());
    EXPECT_EQ(Seen(), (Lines{"status 1", "status 1", "download"}));
    // Undelivered events still lose their maps and leave the list.
    EXPECT_FALSE(DsMap_Exists(unused));
    EXPECT_FALSE(DsMap_Exists(low));
    EXPECT_EQ(g_pHttpHead, nullptr);
}

TEST(AsyncRecords, ResponseHeadersKeepTheFirstValueOfARepeatedName) {
    HTTP_REQ_CONTEXT* r = Request("headers");
    // Only the first three lines have a colon followed by a space, and X-Id repeats, so two
    // entries remain. "NoSeparator" and "A:b" add none.
    char text[] = "Content-Type: text/plain\r\nX-Id: 1\r\nX-Id: 2\r\nNoSeparator\r\nA:b\r\n";
    r->SetResponseHeaders(text);
    CDS_Map* headers = GetDsMap(r->m_ResponseHeaders);
    ASSERT_NE(headers, nullptr);
    EXPECT_EQ(headers->Size(), 2);
    EXPECT_EQ(Entry(r->m_ResponseHeaders, "X-Id"), "1");
    EXPECT_EQ(Entry(r->m_ResponseHeaders, "Content-Type"), "text/plain");
    const int32_t index = r->m_ResponseHeaders;
    {
        MutexGuard lock(HttpMutex());
        HTTP_REQ_CONTEXT* prev = nullptr;
        // Finds the predecessor that the unlink needs; it stays null when r is the head. The
        // request must be in the list, as the loop ends only there.
        for (HTTP_REQ_CONTEXT* p = g_pHttpHead; p != r; p = p->m_pNext) prev = p;
        AsyncList_Unlink(prev, r);
    }
    // No step runs in this test, so it removes the request itself. Deleting it also destroys the
    // header map, whose id was therefore copied before.
    delete r;
    EXPECT_FALSE(DsMap_Exists(index));
}

}  // namespace

namespace {

int& ProbeCalls() {
    static int calls = 0;
    return calls;
}
// A method queued with a null argument still receives one argument, which is undefined.
void F_TestAsyncProbe(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    ++ProbeCalls();
    EXPECT_EQ(argc, 1);
    EXPECT_EQ(KindOf(args[0]), VALUE_UNDEFINED);
}

TEST_F(AsyncDeliveryTest, QueuedMethodCallsRunOnceAtTheNextPhase) {
    Begin(OneInstanceGame(), {});
    Function_Add("test_async_probe", F_TestAsyncProbe, 1, true);
    const int id = Code_Function_Find_BuiltIn("test_async_probe");
    ASSERT_GE(id, 0);
    // The method is given as a plain number, the id of the built-in function, not as a method
    // object.
    RValue method{};
    method.val = id;
    method.kind = VALUE_REAL;
    ProbeCalls() = 0;
    AddAsyncMethod(method, nullptr);
    AddAsyncMethod(method, nullptr);
    EXPECT_EQ(ProbeCalls(), 0);
    ASSERT_TRUE(Step());
    EXPECT_EQ(ProbeCalls(), 2);
    ASSERT_TRUE(Step());
    // Each queued call is used up by the phase that runs it: two were queued, and the count stays
    // at 2 after another step.
    EXPECT_EQ(ProbeCalls(), 2);
}

}  // namespace
