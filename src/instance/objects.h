// Object definitions: what other subsystems read of them by index.
#pragma once

// The object's name, or "<undefined>" when there is no such object.
const char* Object_Name(int index);

// Start of a load: deletes the objects of the previous run and empties the table.
void Object_Init();
// Prepares the loaded objects (event code, collision pairs); false on failure.
bool Object_Prepare();
// Shutdown hooks of the object lists, the object table and the object class.
void FINALIZE_Object_Lists();
void FINALIZE_Object_Main();
void FINALIZE_Object_Class();
// Shutdown hook of the instance class.
void FINALIZE_Instance_Class();
