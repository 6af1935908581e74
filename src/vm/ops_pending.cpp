// Handlers of instructions whose features this build does not have yet. None
// are pending at present: calls live in ops_calls.cpp and with-blocks in
// ops_with.cpp.
