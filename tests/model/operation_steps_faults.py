#!/usr/bin/env python3
"""Each change below breaks what the model says of an operation, or adds an
operation the model lacks; made in a copy of the action's sources, each must
fail operation_steps.py. The unchanged copy must pass it.

    operation_steps_faults.py SOURCE_DIR MODEL STEPS CLANGXX [COMPILER_OPTION...]

SOURCE_DIR is the action's folder (the one holding src/ and service/).
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile

ACTION = "src/swdownload_action.cpp"
HEADER = "src/swdownload_action.h"

# (name, file, text as it is, text as the change makes it)
CHANGES = [
    ("a server call outside the lock", ACTION,
     "    const Lock lock(mMutex);\n\n    // Every configuration-server call gets a handle of its own, released\n"
     "    // right after the call.\n    Connector::getConfigServer()->refreshState();\n",
     "    Connector::getConfigServer()->refreshState();\n    const Lock lock(mMutex);\n"),
    ("the handles taken before registering", ACTION,
     "    server->registerClient(std::move(self));\n"
     "    mBootAndUDServer = Connector::getBootAndUDServer();\n",
     "    mBootAndUDServer = Connector::getBootAndUDServer();\n"
     "    server->registerClient(std::move(self));\n"),
    ("a normal return without a post", ACTION,
     "        doStartAplication();\n    }\n",
     "        doStartAplication();\n        if (!mActionDone) {\n            return;\n        }\n    }\n"),
    ("disconnect's calls reordered", ACTION,
     "    mSwdlServer.reset();\n    mBootAndUDServer.reset();\n"
     "    std::shared_ptr<ITransitionActionServer> server = Connector::getTransitionActionServer();\n"
     "    std::shared_ptr<ITransitionActionClient> self = shared_from_this();\n"
     "    server->unregisterClient(std::move(self));\n",
     "    std::shared_ptr<ITransitionActionServer> server = Connector::getTransitionActionServer();\n"
     "    std::shared_ptr<ITransitionActionClient> self = shared_from_this();\n"
     "    server->unregisterClient(std::move(self));\n"
     "    mSwdlServer.reset();\n    mBootAndUDServer.reset();\n"),
    ("the completion posted after unlocking", ACTION,
     "    const Lock lock(mMutex);\n\n    if (Connector::getConfigServer()->isEswInstallRequired()) {\n"
     "        doSwDownload();\n    } else {\n        doStartAplication();\n    }\n",
     "    {\n        const Lock lock(mMutex);\n"
     "        if (Connector::getConfigServer()->isEswInstallRequired()) {\n"
     "            doSwDownload();\n        } else {\n            doStartAplication();\n        }\n"
     "    }\n"),
    ("resetAction without the lock", ACTION,
     "void SwDownloadActionClient::resetAction(int /*transition*/) {\n    const Lock lock(mMutex);\n",
     "void SwDownloadActionClient::resetAction(int /*transition*/) {\n"),
    ("disconnect without the lock", ACTION,
     "void SwDownloadActionClient::disconnect() {\n    const Lock lock(mMutex);\n",
     "void SwDownloadActionClient::disconnect() {\n"),
    ("a trace after unlocking", ACTION,
     "    const Lock lock(mMutex);\n\n    // Every configuration-server call",
     "    Lock lock(mMutex);\n\n    // Every configuration-server call"),
    ("a member template", HEADER,
     "    void disconnect();\n",
     "    void disconnect();\n    template <typename T>\n    void setOption(T /*value*/) {}\n"),
    ("an overload of executeAction", HEADER,
     "    void resetAction(int transition) override;\n",
     "    void resetAction(int transition) override;\n"
     "    void executeAction(int transition) { executeAction(transition, {}); }\n"),
    ("an operation from a new public base class", HEADER,
     "class SwDownloadActionClient : public ITransitionActionClient,\n",
     "struct ExtraOperations {\n    void extra() {}\n};\n\n"
     "class SwDownloadActionClient : public ITransitionActionClient,\n"
     "                               public ExtraOperations,\n"),
    ("operator()", HEADER,
     "    void disconnect();\n",
     "    void disconnect();\n    void operator()() {}\n"),
]

# The trace after unlocking needs its unlock() as well.
SECOND_EDIT = {
    "a trace after unlocking": (
        ACTION, "    const char* const verdict = result != 0",
        "    lock.unlock();\n    const char* const verdict = result != 0"),
}


def check(copy, model, steps, clang, options):
    command = [sys.executable, str(pathlib.Path(__file__).with_name("operation_steps.py")),
               "--clang", clang, "--source", str(copy / ACTION), "--model", model,
               "--steps", steps, "--", f"-I{copy}", *options]
    return subprocess.run(command, capture_output=True, text=True, check=False)


def edit(copy, file, old, new, name):
    path = copy / file
    text = path.read_text(encoding="utf-8")
    if text.count(old) != 1:
        print(f"operation_steps_faults: '{name}' no longer applies: {file} does not hold the text "
              "it changes exactly once; update the change to the code as it is", file=sys.stderr)
        sys.exit(1)
    path.write_text(text.replace(old, new), encoding="utf-8")


def main():
    if len(sys.argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    source, model, steps, clang, *options = sys.argv[1:]
    status = 0
    with tempfile.TemporaryDirectory() as work:
        copy = pathlib.Path(work) / "swdownload"
        shutil.copytree(source, copy)
        clean = check(copy, model, steps, clang, options)
        if clean.returncode != 0:
            print("operation_steps_faults: the unchanged copy fails the check:\n" + clean.stderr,
                  file=sys.stderr)
            return 1
        for name, file, old, new in CHANGES:
            original = (copy / file).read_text(encoding="utf-8")
            edit(copy, file, old, new, name)
            if name in SECOND_EDIT:
                edit(copy, *SECOND_EDIT[name], name)
            run = check(copy, model, steps, clang, options)
            (copy / file).write_text(original, encoding="utf-8")
            if run.returncode == 0:
                print(f"NOT FOUND  {name}: the check passes with it", file=sys.stderr)
                status = 1
            elif "disagree:" not in run.stderr:
                print(f"BROKEN     {name}: the check fails without naming a disagreement:\n"
                      f"{run.stderr}", file=sys.stderr)
                status = 1
            else:
                first = next((line.strip() for line in run.stderr.splitlines()
                              if line.strip().startswith("- ")), run.stderr.strip()[:200])
                print(f"found      {name}: {first}")
    return status


if __name__ == "__main__":
    sys.exit(main())
