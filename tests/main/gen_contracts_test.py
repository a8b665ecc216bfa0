#!/usr/bin/env python3
"""scripts/gen-contracts on small tables: the TypeScript each shape and presence gives, which records
count as the caller's to write, the refusals that name what to mend, and --check on a stale file."""

import importlib.machinery
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "gen-contracts")
loader = importlib.machinery.SourceFileLoader("gen_contracts", SCRIPT)
spec = importlib.util.spec_from_loader("gen_contracts", loader)
gen = importlib.util.module_from_spec(spec)
loader.exec_module(gen)

STRS = {"list": "string"}
NOTE = {"record": "Note"}


class Shapes(unittest.TestCase):
    def test_type_texts(self):
        cases = [
            ("string", "string"),
            ({"nullable": "number"}, "number | null"),
            ({"nullable": "unknown"}, "unknown"),
            ({"list": NOTE}, "Note[]"),
            ({"list": {"nullable": "string"}}, "(string | null)[]"),
            ({"nullable": {"list": "string"}}, "string[] | null"),
            ({"map": {"list": "number"}}, "Record<string, number[]>"),
            ({"record": "Document"}, "ScriboDocument"),
            ({"enum": "DocumentProfile", "texts": ["a", "b"]}, "WritingProfile"),
            ({"named": "SearchScope"}, "SearchScope"),
        ]
        for shape, text in cases:
            with self.subTest(shape=shape):
                self.assertEqual(gen.Renderer({"SearchScope"}).type(shape, "X.k"), text)

    def test_refusals_name_what_to_mend(self):
        r = gen.Renderer(set())
        with self.assertRaisesRegex(gen.ContractError, r"X\.k: .*BiSource.*declare BiSource in ui/src/core/shapes\.ts"):
            r.type({"named": "BiSource"}, "X.k")
        r.type({"enum": "Kind", "texts": ["a"]}, "A.k")
        with self.assertRaisesRegex(gen.ContractError, "B.k: two enumerations are named Kind"):
            r.type({"enum": "Kind", "texts": ["a", "b"]}, "B.k")
        with self.assertRaisesRegex(gen.ContractError, "unknown shape"):
            r.type("integer", "X.k")


class Fields(unittest.TestCase):
    def test_presence_as_result_and_as_input(self):
        # (presence, extra flags) -> (line in a result record, line in an input record)
        cases = [
            ("required", {}, "k: string;", "k: string;"),
            ("optional", {}, "k: string;", "k?: string;"),
            ("optional", {"nullable": True}, "k: string | null;", "k?: string | null;"),
            ("optional", {"nullable": True, "omitted_when_none": True}, "k?: string | null;", "k?: string | null;"),
            ("element", {"nullable": True}, "k: string | null;", "k?: string | null;"),
            ("clearable", {}, "k?: string | null;", "k?: string | null;"),
        ]
        for presence, flags, as_result, as_input in cases:
            field = {"key": "k", "presence": presence, "shape": "string", **flags}
            with self.subTest(presence=presence, flags=flags):
                self.assertEqual(gen.field_line(field, gen.Renderer(set()), "R", False).strip(), as_result)
                self.assertEqual(gen.field_line(field, gen.Renderer(set()), "R", True).strip(), as_input)

    def test_input_records_are_those_an_argument_reaches(self):
        records = {
            "NoteInput": [{"key": "tags", "presence": "required", "shape": {"list": {"record": "TagInput"}}}],
            "TagInput": [],
            "Note": [],
            "Shared": [],
        }
        commands = {
            "cmd_create": {"args": [{"key": "input", "sort": "arg", "shape": {"record": "NoteInput"}}], "result": NOTE},
            "cmd_save": {"args": [{"key": "s", "sort": "opt", "shape": {"record": "Shared"}}], "result": "null"},
            "cmd_load": {"args": [], "result": {"nullable": {"record": "Shared"}}},
        }
        self.assertEqual(gen.input_records(commands, records), {"NoteInput", "TagInput", "Shared"})


SHAPES = 'export interface OpaqueResults {\n  cmd_diag: { size: number };\n}\n'


class Files(unittest.TestCase):
    commands = {
        "cmd_get": {"args": [{"key": "id", "sort": "arg", "shape": "string"}], "result": NOTE},
        "cmd_list": {"args": [{"key": "limit", "sort": "opt", "shape": "number"}], "result": {"list": NOTE}},
        "cmd_diag": {"args": [], "result": "unknown"},
    }
    records = {"Note": [{"key": "id", "presence": "required", "shape": "string"}]}

    def test_commands_written_once_each(self):
        files = gen.generate(self.commands, self.records, SHAPES)
        text = files["commands.ts"]
        self.assertIn("  cmd_get: { args: { id: string }; result: Note };\n", text)
        self.assertIn("  cmd_list: { args: { limit?: number }; result: Note[] };\n", text)
        self.assertIn('  cmd_diag: { args: Empty; result: OpaqueResults["cmd_diag"] };\n', text)
        self.assertIn("export interface Note {\n  id: string;\n}\n", files["records.ts"])

    def test_free_form_answers_must_be_given_a_shape(self):
        with self.assertRaisesRegex(gen.ContractError, "cmd_diag answers free-form JSON; give its shape in OpaqueResults"):
            gen.generate(self.commands, self.records, "")
        stale = SHAPES.replace("}\n", "  cmd_gone: string;\n}\n", 1)
        with self.assertRaisesRegex(gen.ContractError, r"names commands the core lacks: \['cmd_gone'\]"):
            gen.generate(self.commands, self.records, stale)

    def test_check_fails_on_a_stale_file_and_names_the_command(self):
        with tempfile.TemporaryDirectory() as tmp:
            cmd, rec, shapes = (os.path.join(tmp, n) for n in ("c.json", "r.json", "shapes.ts"))
            for path, content in ((cmd, json.dumps(self.commands)), (rec, json.dumps(self.records)), (shapes, SHAPES)):
                with open(path, "w") as f:
                    f.write(content)
            args = ["--tables", cmd, rec, "--shapes", shapes, "--out", tmp]
            run = lambda *extra: subprocess.run(  # noqa: E731
                [sys.executable, SCRIPT, *args, *extra], capture_output=True, text=True
            )
            self.assertEqual(run().returncode, 0)
            self.assertEqual(run("--check").returncode, 0)
            with open(os.path.join(tmp, "records.ts"), "a") as f:
                f.write("// edited by hand\n")
            r = run("--check")
            self.assertEqual(r.returncode, 1)
            self.assertIn("records.ts does not match the core's tables", r.stderr)
            self.assertIn("run scripts/gen-contracts", r.stderr)
            self.assertNotIn("commands.ts", r.stderr)


if __name__ == "__main__":
    unittest.main()
