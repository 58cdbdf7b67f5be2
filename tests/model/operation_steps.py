#!/usr/bin/env python3
"""What each public operation of the client and the module does, in order,
as the compiler reads it, held against the list written beside the model and
against the model's own processes.

    operation_steps.py --clang CLANGXX --source CPP --model PML --steps TXT
                       [--print] [-- COMPILER_OPTION...]

The code's side is clang's AST (JSON) of the source: for every public member
of SwDownloadActionClient and SwDownloadActionModule (member functions,
templates, overloads, operators, conversions and using-declarations, told
apart by their types; constructors, the destructor and deleted members left
out) and the classes' bases, and for each operation the steps of its body in
the order they run: the lock taken (a lock object) and released (the end of
its scope, or unlock()), each server call and connector accessor, each write
of a flag, a handle or the module's client, the post, each record, each
raise, each confirmation, and the if, try, catch and return around them. The
private helpers it calls are read in place.

The list (TXT) gives, for each operation, the same steps, each with the step
of the model that stands for it after "->" (or none). The check fails when
the code's steps differ from the list, when the code has an operation or a
base the list lacks or the other way round, and when the model steps the
list names, read in order (a step repeated in a row counts once), differ
from those of the model's inline for that operation (preprocessed without
seeded faults; lock, unlock, server call, writes, post and the client's
creation and release, read in the order they are written).

--print writes the code's side in the list's form, without the model's steps.
"""

import argparse
import json
import re
import subprocess
import sys

CLASSES = ("SwDownloadActionClient", "SwDownloadActionModule")
SERVER = re.compile(r"I(Config|BootAndUD|Swdl|TransitionAction)Server\b")
ACCESSORS = {"getConfigServer", "getBootAndUDServer", "getSwdlServer", "getTransitionActionServer"}
FIELDS = {"mActionDone", "mActionDoneRestartRequired", "mBootAndUDServer", "mSwdlServer", "mClient"}
SMART_POINTER = {"operator bool", "get", "use_count", "reset", "swap", "operator->", "operator*"}
RECORDS = {"writeTrace": "trace", "writeServiceMessage": "sds-message",
           "writeServiceEvent": "sds-event"}


def fail(message):
    print(f"operation_steps: {message}", file=sys.stderr)
    sys.exit(1)


def read_ast(clang, source, options):
    command = [clang, "-std=c++17", "-fsyntax-only", "-x", "c++", *options,
               "-Xclang", "-ast-dump=json", "-Xclang", "-ast-dump-filter",
               "-Xclang", "SwDownloadAction", source]
    run = subprocess.run(command, capture_output=True, text=True, check=False)
    if run.returncode != 0:
        fail(f"clang could not read {source}:\n{run.stderr}")
    decoder = json.JSONDecoder()
    text, at, nodes = run.stdout, 0, []
    while True:
        while at < len(text) and text[at].isspace():
            at += 1
        if at >= len(text):
            return nodes
        node, at = decoder.raw_decode(text, at)
        nodes.append(node)


def inner(node):
    return node.get("inner", [])


def body_of(node):
    return next((c for c in inner(node) if c.get("kind") == "CompoundStmt"), None)


def in_macro(node):
    return "expansionLoc" in node.get("range", {}).get("begin", {})


def type_of(node):
    return node.get("type", {}).get("qualType", "")


def signature(node):
    return f"{node.get('name', '')} {type_of(node)}"


class Steps:
    """The steps of one operation's body, helpers read in place."""

    def __init__(self, helpers):
        self.helpers = helpers  # name -> definition of the class's own members
        self.out = []
        self.scopes = []
        self.inside = set()

    def emit(self, step):
        self.out.append(step)

    def walk_all(self, nodes):
        for node in nodes:
            self.walk(node)

    def walk(self, node):
        kind = node.get("kind")
        handler = getattr(self, "on_" + kind, None) if kind else None
        if handler is not None:
            handler(node)
        else:
            self.walk_all(inner(node))

    def on_CompoundStmt(self, node):
        self.scopes.append(0)
        self.walk_all(inner(node))
        for _ in range(self.scopes.pop()):
            self.emit("unlock")

    def on_VarDecl(self, node):
        self.walk_all(inner(node))
        if re.search(r"\b(Lock|unique_lock|lock_guard|scoped_lock)\b", type_of(node)):
            self.emit("lock")
            if self.scopes:
                self.scopes[-1] += 1

    def on_IfStmt(self, node):
        parts = inner(node)
        if in_macro(node):
            self.walk_all(parts)
            return
        self.walk(parts[0])
        self.emit("if")
        self.walk(parts[1])
        if len(parts) > 2:
            self.emit("else")
            self.walk(parts[2])
        self.emit("end if")

    def on_CXXTryStmt(self, node):
        parts = inner(node)
        self.emit("try")
        self.walk(parts[0])
        for handler in parts[1:]:
            caught = next((type_of(c) for c in inner(handler) if c.get("kind") == "VarDecl"),
                          "...")
            self.emit(f"catch {caught}")
            self.walk_all(c for c in inner(handler) if c.get("kind") != "VarDecl")
        self.emit("end try")

    def on_ReturnStmt(self, node):
        self.walk_all(inner(node))
        self.emit("return")

    def on_CXXThrowExpr(self, node):
        self.walk_all(inner(node))
        self.emit("throw")

    def on_BinaryOperator(self, node):
        parts = inner(node)
        field = self.field(parts[0]) if node.get("opcode") == "=" else None
        if field is None:
            self.walk_all(parts)
            return
        self.walk_all(parts[1:])
        self.emit(f"write {field}")

    def on_CXXOperatorCallExpr(self, node):
        parts = inner(node)
        callee = self.callee(parts[0]) if parts else ""
        field = self.field(parts[1]) if callee == "operator=" and len(parts) > 1 else None
        if field is None:
            self.walk_all(parts)
            return
        self.walk_all(parts[2:])
        self.emit(f"write {field}")

    def on_CallExpr(self, node):
        parts = inner(node)
        self.walk_all(parts[1:])
        name = self.callee(parts[0]) if parts else ""
        if name in ACCESSORS:
            self.emit(f"call {name}")
        elif name in RECORDS:
            self.emit(RECORDS[name])
        elif name == "raiseNotConnected":
            self.emit("raise not connected")
        elif name == "make_shared" and "SwDownloadActionClient" in type_of(node):
            self.emit("make client")

    def on_CXXMemberCallExpr(self, node):
        parts = inner(node)
        member = parts[0] if parts and parts[0].get("kind") == "MemberExpr" else None
        self.walk_all(parts)
        if member is None:
            return
        name = member.get("name", "")
        target = inner(member)[0] if inner(member) else {}
        field = self.field(target)
        if field is not None and name in ("reset", "swap"):
            self.emit(f"write {field}")
        elif name == "reset" and self.local(target):
            self.emit(f"release {self.local(target)}")
        elif name in SMART_POINTER:
            pass
        elif SERVER.search(self.types_below(target)):
            self.emit(f"call {name}")
        elif name == "post":
            self.emit("post")
        elif field == "mClient":
            self.emit(f"client {name}")
        elif name in ("lock", "unlock") and "Lock" in self.types_below(target):
            self.emit(name)
        elif name.startswith("confirm"):
            self.emit(name)
        elif name in self.helpers and target.get("kind") == "CXXThisExpr" and \
                name not in self.inside:
            self.inside.add(name)
            self.walk(body_of(self.helpers[name]))
            self.inside.discard(name)
        elif target.get("kind") == "CXXThisExpr":
            self.emit(f"calls {name}")

    @staticmethod
    def callee(node):
        while node.get("kind") in ("ImplicitCastExpr",) and inner(node):
            node = inner(node)[0]
        if node.get("kind") == "DeclRefExpr":
            return node.get("referencedDecl", {}).get("name", "")
        return ""

    @staticmethod
    def field(node):
        """The member written or called through: `mX`, `mX->`, `mX.`."""
        while inner(node):
            if node.get("kind") in ("ImplicitCastExpr", "MaterializeTemporaryExpr"):
                node = inner(node)[0]
            elif node.get("kind") == "CXXOperatorCallExpr" and len(inner(node)) > 1 and \
                    Steps.callee(inner(node)[0]) == "operator->":
                node = inner(node)[1]
            else:
                break
        if node.get("kind") == "MemberExpr" and node.get("name") in FIELDS:
            return node["name"]
        return None

    @staticmethod
    def local(node):
        while node.get("kind") == "ImplicitCastExpr" and inner(node):
            node = inner(node)[0]
        if node.get("kind") == "DeclRefExpr":
            return node.get("referencedDecl", {}).get("name")
        return None

    @staticmethod
    def types_below(node):
        found, todo = [], [node]
        while todo:
            current = todo.pop()
            found.append(type_of(current))
            if current.get("kind") in ("ImplicitCastExpr", "CXXOperatorCallExpr", "DeclRefExpr",
                                       "MemberExpr", "CXXBindTemporaryExpr",
                                       "MaterializeTemporaryExpr", "CallExpr"):
                todo.extend(inner(current)[:2])
        return " ".join(found)


def code_side(nodes):
    """{operation: [steps]}, {class: [bases]}"""
    records = {n["name"]: n for n in nodes
               if n.get("kind") == "CXXRecordDecl" and n.get("name") in CLASSES
               and n.get("completeDefinition")}
    for name in CLASSES:
        if name not in records:
            fail(f"clang's AST shows no definition of {name}")
    operations, bases = {}, {}
    for name, record in records.items():
        bases[name] = [f"{b.get('access')} {b['type'].get('desugaredQualType', type_of(b))}"
                       for b in record.get("bases", [])]
        members = [c for c in inner(record) if c.get("kind") != "CXXRecordDecl"]
        definitions = [n for n in nodes if n.get("parentDeclContextId") == record.get("id")
                       or n.get("kind") in ("CXXMethodDecl",) and body_of(n) is not None]
        # The private member functions, read in place where an operation calls them.
        private, access = set(), "private" if record.get("tagUsed") == "class" else "public"
        for member in members:
            if member.get("kind") == "AccessSpecDecl":
                access = member.get("access")
            elif access != "public" and member.get("kind") == "CXXMethodDecl":
                private.add(member.get("name"))
        helpers = {}
        for candidate in members + [n for n in nodes if n.get("kind") == "CXXMethodDecl"]:
            if body_of(candidate) is not None and candidate.get("name") in private:
                helpers.setdefault(candidate["name"], candidate)
        access = "private" if record.get("tagUsed") == "class" else "public"
        for member in members:
            kind = member.get("kind")
            if kind == "AccessSpecDecl":
                access = member.get("access")
                continue
            if access != "public" or member.get("isImplicit") or member.get("explicitlyDeleted"):
                continue
            if kind in ("CXXConstructorDecl", "CXXDestructorDecl", "FieldDecl", "FriendDecl",
                        "FullComment", "StaticAssertDecl", "TypedefDecl", "TypeAliasDecl"):
                continue
            if kind == "FunctionTemplateDecl":
                function = next((c for c in inner(member) if c.get("kind") == "CXXMethodDecl"), {})
                key = f"{name}::template {signature(function)}"
                body = body_of(function)
            elif kind in ("CXXMethodDecl", "CXXConversionDecl"):
                key = f"{name}::{signature(member)}"
                body = body_of(member)
                if body is None:
                    body = next((body_of(d) for d in definitions
                                 if signature(d) == signature(member) and body_of(d) is not None),
                                None)
            else:
                key = f"{name}::{kind} {member.get('name', '')}"
                body = None
            steps = Steps(helpers)
            if body is None:
                steps.emit("(no body read)")
            else:
                steps.walk(body)
            operations[key] = steps.out
    return operations, bases


def read_list(path):
    """{operation: [(step, [model steps])]}, {class: [bases]}, {operation: why it differs}"""
    operations, bases, differs, current = {}, {}, {}, None
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            text = line.rstrip("\n")
            if not text.strip() or text.lstrip().startswith("#"):
                continue
            if text.startswith("bases "):
                name, _, listed = text[len("bases "):].partition(":")
                bases[name.strip()] = [b.strip() for b in listed.split(";") if b.strip()]
            elif text.startswith("operation "):
                current = text[len("operation "):].strip()
                operations[current] = []
            elif text.startswith("    differs from the model: ") and current is not None:
                differs[current] = text.strip()[len("differs from the model: "):]
            elif text.startswith("    ") and current is not None:
                step, _, model = text.strip().partition("->")
                operations[current].append(
                    (step.strip(), [m.strip() for m in model.split(",") if m.strip()]))
            else:
                fail(f"{path}:{number}: neither 'bases', 'operation' nor an indented step: {text}")
    return operations, bases, differs


MODEL_STEPS = [
    (r"\bclientLock\s*\(", "lock"), (r"\bclientUnlock\s*\(", "unlock"),
    (r"\bserverCall\s*\(", "server call"), (r"\bwriteFlags\s*\(", "write flags"),
    (r"\bwriteHandles\s*\(", "write handles"), (r"\bqueue\s*!", "post"),
    (r"\brun\s+Worker\s*\(", "make client"), (r"\breleaseClient\s*\(", "release client"),
    (r"\bassert\s*\(", "assert"),
]


def model_side(path):
    """{inline name: [model steps]} for the inlines marked 'stands for'."""
    with open(path, encoding="utf-8") as f:
        raw = f.read()
    marked = dict(re.findall(r"stands for: SwDownloadAction(?:Client|Module)::(\w+)[^*]*(?:\*(?!/)[^*]*)*\*/\s*inline\s+(\w+)\s*\(", raw))
    run = subprocess.run(["cpp", "-P", "-undef", "-nostdinc"], input=raw, capture_output=True,
                         text=True, check=False)
    if run.returncode != 0:
        fail(f"the model {path} does not preprocess:\n{run.stderr}")
    text = run.stdout
    bodies = {}
    for match in re.finditer(r"\binline\s+(\w+)\s*\([^)]*\)\s*\{", text):
        depth, at = 1, match.end()
        while depth and at < len(text):
            depth += {"{": 1, "}": -1}.get(text[at], 0)
            at += 1
        bodies[match.group(1)] = text[match.end():at - 1]

    def steps_of(name, seen):
        found = []
        body = bodies[name]
        pattern = "|".join(f"(?P<s{i}>{p})" for i, (p, _) in enumerate(MODEL_STEPS))
        calls = "|".join(re.escape(n) for n in bodies if n != name)
        for token in re.finditer(f"{pattern}|(?P<inline>\\b(?:{calls})\\s*\\()", body):
            if token.group("inline"):
                callee = re.match(r"\w+", token.group("inline")).group(0)
                if callee in marked.values() or callee in seen:
                    found.append(f"operation {callee}")
                elif callee not in ("clientLock", "clientUnlock", "serverCall", "writeFlags",
                                    "writeHandles", "releaseClient"):
                    found.extend(steps_of(callee, seen | {callee}))
                continue
            for i, (_, step) in enumerate(MODEL_STEPS):
                if token.group(f"s{i}"):
                    found.append(step)
        return found

    return {operation: steps_of(inline, {inline}) for operation, inline in marked.items()
            if inline in bodies}


def squeeze(steps):
    out = []
    for step in steps:
        if step is not None and (not out or out[-1] != step):
            out.append(step)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clang", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--model")
    parser.add_argument("--steps")
    parser.add_argument("--print", action="store_true")
    parser.add_argument("options", nargs="*")
    args = parser.parse_args()

    code, code_bases = code_side(read_ast(args.clang, args.source, args.options))
    if args.print:
        for name in CLASSES:
            print(f"bases {name}: {'; '.join(code_bases[name])}")
        for operation, steps in code.items():
            print(f"\noperation {operation}")
            for step in steps:
                print(f"    {step}")
        return 0
    if not args.model or not args.steps:
        fail("--model and --steps are needed unless --print")

    listed, listed_bases, differs = read_list(args.steps)
    problems = []
    for name in CLASSES:
        if code_bases[name] != listed_bases.get(name):
            problems.append(f"the bases of {name} are {code_bases[name]}, the list has "
                            f"{listed_bases.get(name)}: a new base brings its public members "
                            "as operations; model them and list them")
    for operation in code.keys() - listed.keys():
        problems.append(f"the code has the operation {operation}, which the list and the model "
                        "lack: model what it does (its lock, its server calls, its writes, its "
                        "post) and list its steps")
    for operation in listed.keys() - code.keys():
        problems.append(f"the list has the operation {operation}, which the code no longer has")
    model = model_side(args.model)
    for operation in sorted(code.keys() & listed.keys()):
        steps = [step for step, _ in listed[operation]]
        if code[operation] != steps:
            at = next((i for i, (a, b) in enumerate(zip(code[operation], steps)) if a != b),
                      min(len(steps), len(code[operation])))
            problems.append(
                f"{operation}: the code's steps differ from the list's from step {at + 1}:\n"
                f"      code: {' | '.join(code[operation][max(0, at - 2):at + 4])}\n"
                f"      list: {' | '.join(steps[max(0, at - 2):at + 4])}")
        short = re.match(r"(?:\w+)::(?:template )?(\w+)", operation).group(1)
        if short not in model:
            problems.append(f"{operation}: no inline of the model stands for {short}")
            continue
        wanted = squeeze(model[short])
        named = squeeze(m for _, mapped in listed[operation] for m in mapped)
        if wanted != named and operation in differs:
            print(f"operation_steps: {operation} differs from the model, as the list says: "
                  f"{differs[operation]}")
        elif wanted == named and operation in differs:
            problems.append(f"{operation}: the list says it differs from the model, but it no "
                            "longer does; drop the 'differs from the model' line")
        elif wanted != named:
            problems.append(f"{operation}: the model's {short} takes the steps\n"
                            f"      {' | '.join(wanted)}\n"
                            f"    the list maps the code's steps to\n"
                            f"      {' | '.join(named)}")
    if problems:
        print(f"operation_steps: {args.source}, {args.steps} and {args.model} disagree:",
              file=sys.stderr)
        for problem in problems:
            print(f"  - {problem}", file=sys.stderr)
        return 1
    print(f"operation_steps: {len(code)} operations take the steps the list and the model give")
    return 0


if __name__ == "__main__":
    sys.exit(main())
