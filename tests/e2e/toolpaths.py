"""The tool paths an end-to-end test script takes on its command line."""

import os
import sys


def take_tool_paths(options, usage):
    """Takes "OPTION PATH" out of the script's arguments for each option and
    returns ({option: absolute path}, the arguments left). A missing option
    prints the usage and exits with status 2."""
    args = sys.argv[1:]
    paths = {}
    for option in options:
        if option not in args[:-1]:
            print(usage, file=sys.stderr)
            sys.exit(2)
        i = args.index(option)
        # Absolute, as the tools run in a temporary folder.
        paths[option] = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    return paths, args
