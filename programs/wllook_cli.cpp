// SPDX-License-Identifier: MIT
// wllook: prints the words of a packed word list that begin with a string,
// in the manner of look(1).
//
//   wllook [options] <string> <list name>

#include "command_line.h"
#include "look.h"

int main(int argc, char** argv)
{
    look_settings settings;
    int status = 0;
    if (!start_look(argc, argv, settings, status))
        return status;
    return look_up(settings);
}
