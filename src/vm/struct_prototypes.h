// The shared prototype of plain structs.
#pragma once

class ZZObjectBase;

// Prototype of every plain struct; made on first need.
extern ZZObjectBase* g_ZZJSStandardBuiltInObjectPrototype;

// Makes a new standard object prototype: a struct of the prototype kind with class
// "struct", extensible, without a prototype. Callers store it.
ZZObjectBase* Create_StandardBuiltInObjectPrototype();
