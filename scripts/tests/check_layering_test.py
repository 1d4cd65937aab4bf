#!/usr/bin/env python3
"""Runs scripts/check-layering over small module trees made here, with and without faults."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parent.parent / "check-layering"

MODULES = ["kyrr/kyr-helper", "kyrr/kyr-network", "kyrr/kyr-writers", "kyrr/kyr-parsers"]

# A sound tree: each module includes itself and modules before it; tests may use any module.
SOUND = {
    "kyrr/kyr-helper/include/kyr_helper/error.hpp": "#pragma once\n",
    "kyrr/kyr-network/include/kyr_network/call.hpp": '#include "kyr_helper/error.hpp"\n',
    "kyrr/kyr-network/src/call.cpp": '#include "kyr_network/call.hpp"\n#include "kyr_feature.pb.h"\n',
    "kyrr/kyr-network/internal/kyr_network/stream.hpp": '#include "kyr_feature.pb.h"\n#include <grpcpp/channel.h>\n',
    "kyrr/kyr-network/proto/kyr_feature.proto": 'syntax = "proto3";\n',
    "kyrr/kyr-writers/include/kyr_writers/writer.hpp": "#include <kyr_helper/error.hpp>\n",
    "kyrr/kyr-parsers/src/reader.cpp": '#include "kyr_helper/error.hpp"\n#include <vector>\n',
    "kyrr/kyr-parsers/tests/round_trip_test.cpp": '#include "kyr_writers/writer.hpp"\n',
}
SOUND_LINKS = [
    ("kyr_helper", "kyrr/kyr-helper", ["fmt::fmt"], "library"),
    ("kyr_network_proto", "kyrr/kyr-network", ["protobuf::libprotobuf"], ""),
    ("kyr_network", "kyrr/kyr-network", ["kyr_helper", "kyr_network_proto"], "library"),
    ("kyr_writers", "kyrr/kyr-writers", ["kyr_helper"], "library"),
    ("kyr_parsers", "kyrr/kyr-parsers", ["kyr_helper"], "library"),
    ("kyr_parsers_tests", "kyrr/kyr-parsers", ["kyr_parsers", "kyr_writers", "kyr_network"], ""),
]

# A sound GUI: each area includes itself and the areas below it in the stated order, a form names
# its custom widgets from below, and the GUI's tests include any area.
GUI_SOUND = {
    "gui/CMakeLists.txt": "",
    "gui/include/kyr_gui/frame/catalog.h": '#include "kyr_helper/error.hpp"\n',
    "gui/include/kyr_gui/frame/task_receiver.h": "#include <QMainWindow>\n",
    "gui/src/frame/catalog.cpp": '#include "kyr_gui/frame/catalog.h"\n#include "kyr_gui/frame/task_receiver.h"\n',
    "gui/include/kyr_gui/tables/table_model.h": '#include "kyr_gui/frame/catalog.h"\n',
    "gui/src/model_tree/diva_model.cpp": '#include "kyr_gui/tables/table_model.h"\n',
    "gui/src/upload/upload_form.ui": "<ui><customwidget><header>kyr_gui/colors/color_button.h</header></customwidget></ui>\n",
    "gui/include/kyr_gui/main_window/main_window.h": '#include "kyr_gui/upload/upload_wizard.h"\n#include "kyr_gui/frame/task_receiver.h"\n',
    "gui/src/main_window/main_window.cpp": '#include "kyr_gui/main_window/main_window.h"\n#include "kyr_gui/model_tree/diva_model.h"\n',
    "gui/tests/catalog_test.cpp": '#include "kyr_gui/frame/catalog.h"\n#include "kyr_gui/main_window/main_window.h"\n',
}


def make_tree(root: pathlib.Path, files: dict, links: list) -> pathlib.Path:
    listed = "\n".join("  " + m for m in MODULES)
    (root / "CMakeLists.txt").write_text(f"set(KYR_MODULES\n{listed}\n  gui  # not there yet\n)\n")
    for m in MODULES:
        (root / m).mkdir(parents=True, exist_ok=True)
        (root / m / "CMakeLists.txt").write_text("")
    for path, text in files.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text)
    links_file = root / "links.txt"
    links_file.write_text("".join(f"{t}\t{m}\t{';'.join(d)}\t{k}\n" for t, m, d, k in links))
    return links_file


def run(files: dict, links: list) -> subprocess.CompletedProcess:
    with tempfile.TemporaryDirectory() as d:
        root = pathlib.Path(d)
        links_file = make_tree(root, files, links)
        return subprocess.run([sys.executable, str(CHECK), "--source", str(root), "--links",
                               str(links_file)], capture_output=True, text=True)


def replace_links(target: str, deps: list) -> list:
    return [(t, m, deps if t == target else d, k) for t, m, d, k in SOUND_LINKS]


class CheckLayering(unittest.TestCase):
    def test_sound_tree_passes(self):
        r = run(SOUND, SOUND_LINKS)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_faults_are_reported_with_their_place(self):
        cases = [
            # (what, extra files, links, text expected in the report)
            ("include of a later module",
             {"kyrr/kyr-helper/src/x.cpp": '// uses the wire\n#include "kyr_network/call.hpp"\n'},
             SOUND_LINKS, 'kyrr/kyr-helper/src/x.cpp:2: kyrr/kyr-helper includes kyr_network/call.hpp'),
            ("generated header of a later module",
             {"kyrr/kyr-helper/include/kyr_helper/y.hpp": "#include <kyr_feature.grpc.pb.h>\n"},
             SOUND_LINKS, "kyr_helper/y.hpp:1: kyrr/kyr-helper includes kyr_feature.grpc.pb.h"),
            ("readers include the writers",
             {"kyrr/kyr-parsers/src/sfs/reader.cpp": '#include "kyr_writers/writer.hpp"\n'},
             SOUND_LINKS, "kyrr/kyr-parsers/src/sfs/reader.cpp:1: kyrr/kyr-parsers includes kyr_writers/"),
            ("readers include the wire",
             {"kyrr/kyr-parsers/include/kyr_parsers/p.hpp": '#include "kyr_network/call.hpp"\n'},
             SOUND_LINKS, "kyrr/kyr-parsers includes kyr_network/call.hpp"),
            ("wire includes the writers",
             {"kyrr/kyr-network/include/kyr_network/d.hpp": '  #  include "kyr_writers/writer.hpp"\n'},
             SOUND_LINKS, "kyr_network/d.hpp:1: kyrr/kyr-network includes kyr_writers/writer.hpp"),
            ("public header names the generated messages",
             {"kyrr/kyr-network/include/kyr_network/s.hpp": '#include "kyr_feature.pb.h"\n'},
             SOUND_LINKS, "kyr_network/s.hpp:1: public header of kyrr/kyr-network includes kyr_feature.pb.h"),
            ("public header names gRPC",
             {"kyrr/kyr-network/include/kyr_network/g.hpp": "\n#include <grpcpp/channel.h>\n"},
             SOUND_LINKS, "kyr_network/g.hpp:2: public header of kyrr/kyr-network includes grpcpp/channel.h"),
            ("internal header of a module includes a later module",
             {"kyrr/kyr-network/internal/kyr_network/w.hpp": '#include "kyr_writers/writer.hpp"\n'},
             SOUND_LINKS, "kyr_network/w.hpp:1: kyrr/kyr-network includes kyr_writers/writer.hpp"),
            ("readers link the writers",
             {}, replace_links("kyr_parsers", ["kyr_helper", "kyr_writers"]),
             "kyr_parsers links kyr_writers of kyrr/kyr-writers"),
            ("readers link the wire through another library",
             {}, replace_links("kyr_parsers", ["kyr_helper", "kyr_parsers_extra"])
             + [("kyr_parsers_extra", "kyrr/kyr-parsers", ["kyr_network"], "")],
             "kyr_parsers -> kyr_parsers_extra -> kyr_network"),
            ("a module links a later one",
             {}, replace_links("kyr_helper", ["kyr_writers"]),
             "kyr_helper links kyr_writers of kyrr/kyr-writers"),
        ]
        for what, extra, links, expected in cases:
            with self.subTest(what):
                r = run({**SOUND, **extra}, links)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(expected, r.stdout)

    def test_gui_areas_in_order_pass(self):
        r = run({**SOUND, **GUI_SOUND}, SOUND_LINKS)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("the GUI's 11 areas keep their layering", r.stdout)

    def test_gui_includes_up_the_order_are_reported_with_their_place(self):
        cases = [
            # (what, extra files, text expected in the report)
            ("the frame knows the main window",
             {"gui/src/frame/loggers.cpp": '#include "kyr_gui/frame/catalog.h"\n#include "kyr_gui/main_window/main_window.h"\n'},
             "gui/src/frame/loggers.cpp:2: GUI area frame includes kyr_gui/main_window/main_window.h of main_window, above it"),
            ("a public header of the tables includes the model tree",
             {"gui/include/kyr_gui/tables/table_record.h": '  # include <kyr_gui/model_tree/diva_model.h>\n'},
             "gui/include/kyr_gui/tables/table_record.h:1: GUI area tables includes kyr_gui/model_tree/diva_model.h"),
            ("uploads include the main window",
             {"gui/src/upload/upload_wizard.cpp": '#include "kyr_gui/main_window/main_window.h"\n'},
             "GUI area upload includes kyr_gui/main_window/main_window.h of main_window, above it"),
            ("a form of the colours names a widget of the tables",
             {"gui/src/colors/editor.ui": "<ui>\n <customwidget>\n  <header>kyr_gui/tables/bulk_edit.h</header>\n"},
             "gui/src/colors/editor.ui:3: GUI area colors includes kyr_gui/tables/bulk_edit.h of tables"),
            ("an area with no place in the order",
             {"gui/src/plots/plot.cpp": '#include "kyr_gui/frame/catalog.h"\n'},
             "gui/src/plots/plot.cpp: GUI area plots has no place in GUI_AREAS"),
            ("an include of an area that is not in the order",
             {"gui/src/frame/x.cpp": '#include "kyr_gui/plots/plot.h"\n'},
             "gui/src/frame/x.cpp:1: GUI area frame includes kyr_gui/plots/plot.h of plots, not in GUI_AREAS"),
        ]
        for what, extra, expected in cases:
            with self.subTest(what):
                r = run({**SOUND, **GUI_SOUND, **extra}, SOUND_LINKS)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(expected, r.stdout)

    def test_every_fault_is_listed(self):
        files = {**SOUND,
                 "kyrr/kyr-helper/src/a.cpp": '#include "kyr_parsers/p.hpp"\n',
                 "kyrr/kyr-parsers/include/kyr_parsers/p.hpp": '#include "kyr_writers/writer.hpp"\n'}
        r = run(files, replace_links("kyr_parsers", ["kyr_writers"]))
        self.assertEqual(r.returncode, 1)
        self.assertIn("3 problem(s)", r.stdout)


if __name__ == "__main__":
    unittest.main()
