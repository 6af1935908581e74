// The struct and method object model: what makes an object callable.
#pragma once

class ZZObjectBase;

// True when the object can be called as a method.
bool JS_IsCallable_Object(const ZZObjectBase* obj);
