// Qt's file dialog keeps settings of its own (QtProject.conf beside the program's settings): read
// when a dialog opens, saved by rename when it closes. Called before each dialog: when that path is
// no regular file (or a link to one), Qt's settings go to a private folder instead, said once.
#pragma once

namespace platform {

void guard_dialog_settings();

} // namespace platform
