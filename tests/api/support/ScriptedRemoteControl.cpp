/*
 * Creates and deletes the scripted remote control here, so that including sources need neither its
 * constructor nor destructor.
 */
#include "tests/api/support/ScriptedRemoteControl.h"

namespace quarn::testing {

void ScriptedRemoteControlDeleter::operator()(ScriptedRemoteControl* remote) const { delete remote; }

ScriptedRemoteControlPtr makeScriptedRemoteControl() { return ScriptedRemoteControlPtr(new ScriptedRemoteControl()); }

}  // namespace quarn::testing
