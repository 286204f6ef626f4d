"""The scrivora program run as a user or a script runs it: each command on a
temporary store, its failures with their exit statuses and messages, and
--json output read back."""
import fcntl
import json
import os
import pty
import re
import select
import shlex
import signal
import sqlite3
import subprocess
import tempfile
import termios
import time
import unittest

CLI = os.environ["SCRIVORA_CLI"]
SAMPLES = os.environ["SCRIVORA_SAMPLES"]
SERVICE = os.environ["SCRIVORA_SERVICE"]
SERVICE_SEED = os.environ["SCRIVORA_SERVICE_SEED"]

OK, FAILED, USAGE, NO_STORE, BUSY, QUERY, SIGN_IN, SERVICE_DOWN, UNSYNCED = range(9)
CANCELLED = 130

PROLOGUE = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<!DOCTYPE sr-note SYSTEM "https://xml.scrivora.com/pub/srml.dtd">\n')


class CliTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.dir = folder.name
        # Settings, logs and the default store stay inside the test's folder.
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.dir, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.dir, "config"))
        self.env.pop("SCRIVORA_PROGRESS_AFTER_MS", None)
        self.env.pop("SCRIVORA_PASSWORD", None)
        self.store = os.path.join(self.dir, "notes.db")

    def cli(self, *args, status=OK, stdin=None, store=True, env=None, cwd=None, timeout=120):
        argv = [CLI] + (["--store", self.store] if store else []) + list(args)
        done = subprocess.run(argv, input=stdin, capture_output=True, text=True,
                              env=env or self.env, cwd=cwd, timeout=timeout)
        self.assertEqual(done.returncode, status,
                         f"{shlex.join(args)}\nstdout: {done.stdout}\nstderr: {done.stderr}")
        if status not in (OK, QUERY):  # a query error adds the query and a caret
            self.assertRegex(done.stderr, r"\Ascrivora: [^\n]+\n\Z")
        return done

    def json(self, *args):
        return json.loads(self.cli(*args, "--json").stdout)

    def file(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def add_note(self, *args, stdin=None):
        return json.loads(self.cli("note", "add", *args, "--json", stdin=stdin).stdout)["uid"]

    def populate(self):
        """Two notebooks, a tag tree and three notes."""
        self.cli("init")
        for args in (["notebook", "add", "Travel"], ["notebook", "add", "Home", "--local"],
                     ["tag", "add", "places"], ["tag", "add", "europe", "--parent", "places"],
                     ["tag", "add", "food"]):
            self.cli(*args)
        self.lisbon = self.add_note("--title", "Lisbon", "--tag", "europe", "--text",
                                    self.file("a.txt", "tram 28 and pasteis\n"),
                                    "--created", "2024-04-12")
        self.bread = self.add_note("--title", "Bread", "--notebook", "Home", "--tag", "food",
                                   "--text", self.file("b.txt", "flour water salt " * 20),
                                   "--created", "2024-01-20")
        self.aaa = self.add_note("--title", "Aaa list", "--notebook", "Home", "--created",
                                 "2023-12-30")

    def titles(self, *args):
        return [n["title"] for n in self.json(*args)]


class StoreTest(CliTest):
    def test_missing_store_says_how_to_create_it(self):
        done = self.cli("list", status=NO_STORE)
        self.assertEqual(done.stderr, f"scrivora: no store at {self.store} "
                                      f"(create one with: scrivora --store {self.store} init)\n")
        self.cli("init")
        self.assertIn("ready", self.cli("init").stdout)  # a second init keeps the store
        self.assertEqual(self.json("list"), [])

    def test_default_store_lives_in_the_database_folder(self):
        done = self.cli("stats", store=False, status=NO_STORE)
        self.assertIn("create one with: scrivora init", done.stderr)
        self.cli("init", store=False)
        expected = os.path.join(self.dir, "data", "Scrivora", "Scrivora", "Databases", "notes.db")
        self.assertTrue(os.path.isfile(expected))
        stats = json.loads(self.cli("--json", "stats", store=False).stdout)
        self.assertEqual(stats["store"], expected)

    def test_store_held_by_another_process(self):
        self.cli("init")
        with open(self.store, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            done = self.cli("notebook", "list", status=BUSY)
            self.assertIn("in use by another process", done.stderr)
        self.cli("notebook", "list")

    def test_store_being_written_by_another_program(self):
        """Any program's write lock on the store is reported at once, not
        waited out."""
        self.cli("init")
        for begin in ("BEGIN IMMEDIATE", "BEGIN EXCLUSIVE"):
            with self.subTest(begin=begin):
                other = sqlite3.connect(self.store, isolation_level=None)
                other.execute(begin)
                done = self.cli("list", status=BUSY, timeout=20)
                self.assertIn("in use by another process", done.stderr)
                other.close()
        self.cli("note", "add", "--title", "free again")

    def test_file_that_is_not_a_store(self):
        self.file("notes.db", "just some text, not a database" * 100)
        self.assertIn("cannot open the store", self.cli("list", status=FAILED).stderr)
        os.remove(self.store)
        os.mkdir(self.store)
        self.assertIn("is a folder", self.cli("list", status=FAILED).stderr)

    def test_usage_errors(self):
        self.cli("init")
        for args, text in (([], "missing command"),
                           (["frobnicate"], "unknown command"),
                           (["list", "--colour"], "unknown option --colour"),
                           (["list", "--sort", "colour"], "unknown sort key"),
                           (["notebook"], "missing notebook command"),
                           (["notebook", "add"], "missing argument (usage: scrivora notebook add"),
                           (["tag", "add", "a", "b"], 'unexpected argument "b"'),
                           (["note", "show", "12x"], "not a note uid"),
                           (["note", "add", "--latitude", "north", "--longitude", "1"],
                            "needs a number"),
                           (["note", "add", "--latitude", "1"], "go together"),
                           (["note", "add", "--created", "2023-02-30"], "--created needs"),
                           (["note", "show", "1", "--content", "--html"], "exclude"),
                           (["sync", "--service", "ftp://127.0.0.1:21"], "http or https"),
                           (["sync", "--service", "https://127.0.0.1:8080"], "port 443 only"),
                           (["sync", "--service", "http://127.0.0.1:443"], "https only"),
                           (["sync", "--service", "http://127.0.0.1:0443"], "https only"),
                           (["sync", "--service", "https://127.0.0.1:00080"], "port 443 only"),
                           (["sync", "--service", "127.0.0.1:-1"], "1 to 65535"),
                           (["sync", "--service", "127.0.0.1:99999"], "1 to 65535"),
                           (["sync", "--service", "http://127.0.0.1:80/x"], "HOST:PORT"),
                           (["sync", "--user", "alice"], "SCRIVORA_PASSWORD")):
            with self.subTest(args=args):
                self.assertIn(text, self.cli(*args, status=USAGE, stdin="").stderr)
        self.assertIn("usage: scrivora", self.cli("--help").stdout)

    def test_progress_line_for_slow_commands(self):
        self.populate()
        env = dict(self.env, SCRIVORA_PROGRESS_AFTER_MS="0")
        done = self.cli("list", env=env)
        self.assertRegex(done.stderr, r"scrivora: (list|reading notes).*\(\d+\.\d s\)")
        self.assertEqual(self.cli("list").stderr, "")  # quick commands stay quiet

        # Time spent waiting on standard input is not the command's.
        typing = subprocess.Popen([CLI, "--store", self.store, "note", "add", "--text", "-"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, env=self.env)
        time.sleep(1.5)
        out, err = typing.communicate("typed slowly\n", timeout=60)
        self.assertEqual((typing.returncode, err), (OK, ""), out)

    def test_stats(self):
        self.populate()
        self.cli("note", "trash", str(self.aaa))
        stats = self.json("stats")
        self.assertEqual((stats["notes"], stats["trash"], stats["notebooks"], stats["tags"]),
                         (2, 1, 2, 3))
        self.assertGreater(stats["note_bytes"], 360)
        self.assertEqual(stats["file_bytes"], os.path.getsize(self.store))
        self.assertIn("notebooks", self.cli("stats").stdout)


class NotebookAndTagTest(CliTest):
    def test_notebooks(self):
        self.cli("init")
        self.assertIn("(the default)", self.cli("notebook", "add", "Travel").stdout)
        self.cli("notebook", "add", "Home", "--local")
        self.assertIn("exists already", self.cli("notebook", "add", "travel", status=FAILED).stderr)
        self.add_note("--title", "x")  # lands in the default notebook
        books = {b["name"]: b for b in self.json("notebook", "list")}
        self.assertEqual({n: (b["type"], b["default"], b["notes"]) for n, b in books.items()},
                         {"Travel": ("synchronized", True, 1), "Home": ("local", False, 0)})

        self.cli("notebook", "rename", "travel", "Trips")  # lookups ignore ASCII case
        self.cli("notebook", "default", "Home")
        self.assertIn("default notebook", self.cli("notebook", "delete", "Home",
                                                   status=FAILED).stderr)
        self.assertIn("holds 1 note", self.cli("notebook", "delete", "Trips",
                                               status=FAILED).stderr)
        self.cli("notebook", "add", "Empty")
        self.cli("notebook", "delete", "Empty")
        self.assertIn('no notebook named "Empty"',
                      self.cli("notebook", "rename", "Empty", "E", status=FAILED).stderr)
        books = {b["name"]: b["default"] for b in self.json("notebook", "list")}
        self.assertEqual(books, {"Trips": False, "Home": True})
        table = self.cli("notebook", "list").stdout.splitlines()
        self.assertEqual(table[0].split(), ["NAME", "TYPE", "NOTES", "DEFAULT"])

    def test_names_over_the_store_limits(self):
        self.cli("init")
        for args, message in (
                (["notebook", "add", "n" * 101], f'Notebook name "{"n" * 101}" problem: too long'),
                (["tag", "add", "a,b"], 'Tag "a,b" problem: has invalid characters'),
                (["tag", "add", " padded"], 'Tag " padded" problem: has invalid characters')):
            with self.subTest(args=args):
                self.assertEqual(self.cli(*args, status=FAILED).stderr,
                                 f"scrivora: {message}\n")
        self.assertEqual(self.json("notebook", "list"), [])  # nothing was committed
        self.assertEqual(self.json("tag", "list"), [])

    def test_tag_tree(self):
        self.cli("init")
        self.cli("tag", "add", "places")
        self.cli("tag", "add", "europe", "--parent", "places")
        self.cli("tag", "add", "asia", "--parent", "places")
        self.cli("tag", "add", "lisbon", "--parent", "europe")
        self.cli("tag", "add", "food")
        self.assertIn('no tag named "nowhere"',
                      self.cli("tag", "add", "x", "--parent", "nowhere", status=FAILED).stderr)
        self.assertEqual([(t["name"], t["parent"]) for t in self.json("tag", "list")],
                         [("food", None), ("places", None), ("asia", "places"),
                          ("europe", "places"), ("lisbon", "europe")])
        self.assertEqual(self.cli("tag", "list").stdout.splitlines(),
                         [f"{name:<10}  {count:>5}" for name, count in (
                             ("TAG", "NOTES"), ("food", 0), ("places", 0), ("  asia", 0),
                             ("  europe", 0), ("    lisbon", 0))])

        note = self.add_note("--title", "t", "--tag", "lisbon")
        self.cli("tag", "rename", "lisbon", "porto")
        self.assertEqual(self.json("note", "show", str(note))["tags"], ["porto"])
        self.assertIn("has sub-tags", self.cli("tag", "delete", "europe", status=FAILED).stderr)
        self.cli("tag", "delete", "porto")
        self.assertEqual(self.json("note", "show", str(note))["tags"], [])
        self.assertEqual(len(self.json("tag", "list")), 4)


class NoteTest(CliTest):
    def content(self, uid):
        return self.json("note", "show", str(uid), "--content")["content"]

    def test_text_kinds(self):
        """Plain text is escaped into a new document, SRML is kept as it is,
        HTML goes through the sanitiser, broken input is refused."""
        self.cli("init")
        srml = PROLOGUE + '<sr-note><div>Kept <b>as is</b></div><sr-todo checked="true"/></sr-note>'
        plain = self.add_note("--text", self.file("p.txt", "Fish & chips <3\n\nline 3\n"))
        self.assertEqual(self.content(plain), PROLOGUE + "<sr-note><div>Fish &amp; chips &lt;3</div>"
                         "<div><br/></div><div>line 3</div></sr-note>")
        self.assertEqual(self.json("note", "show", str(plain))["title"], "Fish & chips <3")

        kept = self.add_note("--title", "Mine", "--text", self.file("s.srml", srml))
        self.assertEqual(self.content(kept), srml)
        self.assertEqual(self.json("note", "show", str(kept))["text"], "Kept as is\n[x]\n")

        html = self.add_note("--text", self.file(
            "h.html", '<p onclick="x()">Soup <script>evil()</script><b>now</b></p>'))
        self.assertNotIn("script", self.content(html))
        self.assertNotIn("onclick", self.content(html))
        self.assertIn("<b>now</b>", self.content(html))

        piped = self.add_note("--text", "-", stdin="from a pipe\n")
        self.assertEqual(self.json("note", "show", str(piped))["title"], "from a pipe")

        broken = self.file("broken.srml", PROLOGUE + "<sr-note><div a=b>x</div></sr-note>")
        self.assertIn("cannot be read",
                      self.cli("note", "add", "--text", broken, status=FAILED).stderr)
        self.assertIn("cannot read", self.cli("note", "add", "--text", "/nonexistent",
                                              status=FAILED).stderr)
        self.assertEqual(len(self.json("list")), 4)

    def test_add_and_show_everything(self):
        self.populate()
        uid = self.add_note("--title", "Tram", "--notebook", "Travel", "--tag", "europe",
                            "--tag", "food", "--text", os.path.join(SAMPLES, "lisbon.srml"),
                            "--attach", os.path.join(SAMPLES, "tram.png"), "--latitude",
                            "38.7139", "--longitude", "-9.1334", "--altitude", "80",
                            "--created", "2024-04-12T18:30")
        note = self.json("note", "show", str(uid))
        self.assertEqual({k: note[k] for k in ("title", "notebook", "tags", "created", "latitude",
                                               "longitude", "altitude", "trashed")},
                         {"title": "Tram", "notebook": "Travel", "tags": ["europe", "food"],
                          "created": "2024-04-12T18:30:00Z", "latitude": 38.7139,
                          "longitude": -9.1334, "altitude": 80, "trashed": False})
        png_size = os.path.getsize(os.path.join(SAMPLES, "tram.png"))
        self.assertEqual([(r["mime"], r["file_name"], r["size"]) for r in note["resources"]],
                         [("image/png", "tram.png", png_size)])
        self.assertGreater(note["size"], png_size)
        self.assertIn("[ ] Table for fado", note["text"])
        self.assertIn("[image/png]", note["text"])
        self.assertIn('<sr-media type="image/png" hash="', self.content(uid))

        shown = self.cli("note", "show", str(uid)).stdout
        for line in ("Tram", "  notebook  Travel", "  tags      europe, food",
                     "  created   2024-04-12 18:30", "  location  38.7139, -9.1334 (80 m)",
                     "  attached  tram.png (image/png, 133 bytes)", "[x] Book the flights"):
            self.assertIn(line + "\n", shown)
        html = self.cli("note", "show", str(uid), "--html").stdout
        self.assertIn("<html", html.lower())
        self.assertIn("sr-resource://database/check1:", html)

        for args, message in ((["--notebook", "Nowhere"], 'no notebook named "Nowhere"'),
                              (["--tag", "nowhere"], 'no tag named "nowhere"'),
                              (["--title", "x" * 256], "problem: too long")):
            with self.subTest(args=args):
                self.assertIn(message, self.cli("note", "add", *args, status=FAILED).stderr)
        self.assertIn("no note with uid 99999",
                      self.cli("note", "show", "99999", status=FAILED).stderr)

    def test_trash_restore_delete(self):
        self.populate()
        lisbon = str(self.lisbon)
        self.cli("note", "trash", lisbon)
        self.assertIn("already", self.cli("note", "trash", lisbon, status=FAILED).stderr)
        self.assertEqual(self.titles("list", "--trash"), ["Lisbon"])
        self.assertTrue(self.json("note", "show", lisbon)["trashed"])
        self.assertNotIn("Lisbon", self.titles("list"))

        self.cli("note", "restore", lisbon)
        self.assertIn("not in the trash", self.cli("note", "restore", lisbon, status=FAILED).stderr)
        restored = self.json("note", "show", lisbon)
        self.assertEqual((restored["tags"], restored["trashed"]), (["europe"], False))

        self.cli("note", "delete", lisbon)  # from the active list, for good
        self.cli("note", "trash", str(self.bread))
        self.cli("note", "delete", str(self.bread))  # from the trash
        self.assertEqual(self.json("list", "--trash"), [])
        self.assertEqual(self.titles("list"), ["Aaa list"])
        self.cli("note", "show", lisbon, status=FAILED)


class ListAndSearchTest(CliTest):
    def test_list_filters_and_sorting(self):
        self.populate()
        for args, titles in ((["list"], ["Aaa list", "Bread", "Lisbon"]),
                             (["list", "--desc"], ["Lisbon", "Bread", "Aaa list"]),
                             (["list", "--sort", "created"], ["Aaa list", "Bread", "Lisbon"]),
                             (["list", "--sort", "size", "--desc"], ["Bread", "Lisbon",
                                                                     "Aaa list"]),
                             (["list", "--notebook", "home"], ["Aaa list", "Bread"]),
                             (["list", "--tag", "europe"], ["Lisbon"]),
                             (["list", "--tag", "places"], ["Lisbon"]),  # sub-tags count
                             (["list", "--notebook", "Home", "--tag", "food"], ["Bread"])):
            with self.subTest(args=args):
                self.assertEqual(self.titles(*args), titles)
        table = self.cli("list").stdout.splitlines()
        self.assertEqual(table[0].split(), ["UID", "TITLE", "NOTEBOOK", "TAGS", "UPDATED", "SIZE"])
        self.assertEqual(table[-1], "3 notes")
        # Notes never changed show their creation date as updated, in both forms.
        notes = self.json("list")
        self.assertEqual([n["updated"] for n in notes], [n["created"] for n in notes])
        self.assertEqual([" ".join(line.split()[-3:-1]) for line in table[1:-1]],
                         [n["updated"][:16].replace("T", " ") for n in notes])

    def test_search(self):
        self.populate()
        for query, titles in (("flour", ["Bread"]),
                              ("tag:europe", ["Lisbon"]),
                              ("notebook:Home", ["Aaa list", "Bread"]),
                              ("any: tram flour", ["Bread", "Lisbon"]),
                              ("-tag:food", ["Aaa list", "Lisbon"]),
                              ("created:20240101", ["Bread", "Lisbon"])):
            with self.subTest(query=query):
                self.assertEqual(self.titles("search", query), titles)
        self.assertEqual(self.titles("search", "any:", "tram", "flour", "--sort", "created",
                                     "--desc"), ["Lisbon", "Bread"])
        self.cli("note", "trash", str(self.lisbon))
        self.assertEqual(self.titles("search", "tram"), [])
        self.assertEqual(self.titles("search", "tram", "--trash"), ["Lisbon"])

    def test_query_errors_point_at_the_item(self):
        self.populate()
        for query, message, column in (
                ("flour created:20070229", "the query has an error at column 7", 6),
                ('tag:"open', "the query has an error at column 1", 0),
                ("notebook:Nowhere flour", 'there is no notebook named "Nowhere" at column 10',
                 9)):
            with self.subTest(query=query):
                lines = self.cli("search", query, status=QUERY).stderr.splitlines()
                self.assertEqual(lines, [f"scrivora: {message}", f"  {query}",
                                         "  " + " " * column + "^"])


class SamplesTest(CliTest):
    def test_demo_samples_load(self):
        """Every line of the demo's command file runs, and the store answers the
        demo's searches."""
        self.cli("init")
        with open(os.path.join(SAMPLES, "demo.args"), encoding="utf-8") as lines:
            for line in lines:
                self.cli(*shlex.split(line), cwd=SAMPLES)
        self.assertEqual(len(self.json("list")), 8)
        self.assertEqual(self.titles("search", "todo:false"), ["Lisbon weekend",
                                                              "Project kickoff"])
        self.assertEqual(self.titles("search", "resource:image/*"), ["Lisbon weekend"])
        self.assertEqual(self.titles("search", "notebook:Recipes flour"),
                         ["Country sourdough"])
        self.assertIn("Tomato soup", self.titles("list", "--tag", "quick"))


class Service:
    """scrivora-service on a free loopback port with the account alice."""

    def __init__(self, folder, *options):
        accounts = os.path.join(folder, "accounts.conf")
        with open(accounts, "w") as f:
            f.write("account alice password=alice-pw\n")
        self.process = subprocess.Popen(
            [SERVICE, "--accounts", accounts, "--db", os.path.join(folder, "service.db"),
             "--port", "0", *options], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True)
        self.port = int(self.process.stdout.readline().split("127.0.0.1:")[1].split()[0])
        self.url = f"http://127.0.0.1:{self.port}"

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()


class SyncTest(CliTest):
    def setUp(self):
        super().setUp()
        self.service = Service(self.dir)
        self.addCleanup(self.service.stop)
        # Only the engine's lines and the result, however slow the machine.
        self.env["SCRIVORA_PROGRESS_AFTER_MS"] = "600000"

    def sync_argv(self, store, *args, service=None):
        return [CLI, "--store", store, "sync", "--service", service or self.service.url,
                "--user", "alice", *args]

    def sync(self, store, *args, status=OK, password="alice-pw", service=None):
        env = dict(self.env, SCRIVORA_PASSWORD=password)
        done = subprocess.run(self.sync_argv(store, *args, service=service),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                              timeout=120)
        self.assertEqual(done.returncode, status, f"stdout: {done.stdout}\nstderr: {done.stderr}")
        return done

    def new_store(self, name, *commands):
        """A new store, then each command (a list of words) run on it."""
        store = os.path.join(self.dir, name)
        for args in (["init"], *commands):
            subprocess.run([CLI, "--store", store, *args], check=True, capture_output=True,
                           env=self.env, cwd=self.dir)
        return store

    def sync_down(self, name="down.db"):
        """A new store filled by a sync."""
        store = self.new_store(name)
        self.sync(store)
        return store

    def listing(self, store):
        done = subprocess.run([CLI, "--store", store, "--json", "list"], check=True,
                              capture_output=True, text=True, env=self.env)
        return sorted((n["title"], n["notebook"], tuple(n["tags"]))
                      for n in json.loads(done.stdout))

    def test_a_seeded_account_arrives_in_an_empty_store(self):
        seeded = subprocess.run([SERVICE_SEED, str(self.service.port), "3"], check=True,
                                capture_output=True, text=True).stdout.split()
        self.assertEqual(len(seeded), 3)
        store = self.new_store("down.db")
        done = self.sync(store)
        self.assertEqual(done.stdout, f'synchronized with {self.service.url} as "alice": '
                                      "3 note(s) received, 0 sent\n")
        # The engine's status lines; its detail lines ("* ...") with --verbose.
        texts = [re.match(r"\d\d:\d\d:\d\d \d+% (.*)", line).group(1)
                 for line in done.stderr.splitlines()]
        self.assertIn('Creating local note "Seeded note 2"', texts)
        self.assertRegex(texts[-1], "^Session terminated normally")
        self.assertFalse([text for text in texts if text.startswith("* ")])
        self.assertEqual(self.listing(store),
                         [(f"Seeded note {i}", "Seeded", ("seeded",)) for i in range(3)])
        again = self.sync(store, "--verbose")
        self.assertIn("0 note(s) received", again.stdout)
        self.assertRegex(again.stderr, r"% \* loaded updateCount: \d+\n")
        self.assertNotIn("alice-pw", done.stderr + again.stderr)

    def contents(self, store, *args):
        """Title -> (notebook, tags, content) of the store's notes."""
        def run(*words):
            return json.loads(subprocess.run([CLI, "--store", store, "--json", *words],
                                             check=True, capture_output=True,
                                             env=self.env).stdout)
        return {n["title"]: (n["notebook"], n["tags"],
                             run("note", "show", str(n["uid"]), "--content")["content"])
                for n in run("list", *args)}

    def test_a_round_trip_between_two_stores(self):
        """Edits go up from one store and down into another; that store's
        edits come back the same way."""
        self.file("lisbon.txt", "tram 28 & pasteis\n")
        up = self.new_store("up.db", ["notebook", "add", "Travel"], ["tag", "add", "europe"],
                            ["note", "add", "--title", "Lisbon", "--tag", "europe", "--text",
                             "lisbon.txt"],
                            ["note", "add", "--title", "Porto", "--text", "lisbon.txt"])
        self.assertIn("2 sent", self.sync(up).stdout)
        down = self.sync_down()
        self.assertEqual(self.contents(down), self.contents(up))

        porto = next(n["uid"] for n in json.loads(subprocess.run(
            [CLI, "--store", down, "--json", "list"], check=True, capture_output=True,
            env=self.env).stdout) if n["title"] == "Porto")
        self.file("braga.txt", "a day trip <by train>\n")
        for args in (["tag", "rename", "europe", "iberia"],
                     ["note", "add", "--title", "Braga", "--tag", "iberia", "--text",
                      "braga.txt"],
                     ["note", "trash", str(porto)]):
            subprocess.run([CLI, "--store", down, *args], check=True, capture_output=True,
                           env=self.env, cwd=self.dir)
        self.assertIn("2 sent", self.sync(down).stdout)  # the new note and the trashed one
        self.assertIn("2 note(s) received", self.sync(up).stdout)
        self.assertEqual(self.contents(up), self.contents(down))
        self.assertEqual(self.contents(up, "--trash"), self.contents(down, "--trash"))
        self.assertEqual(sorted(self.contents(up)), ["Braga", "Lisbon"])
        self.assertEqual(self.contents(up)["Lisbon"][1], ["iberia"])

    def test_failures_end_with_one_line(self):
        store = self.new_store("store.db")
        stopped = Service(tempfile.mkdtemp(dir=self.dir))
        stopped.stop()
        portal = Service(tempfile.mkdtemp(dir=self.dir), "--fault", "html:1")
        self.addCleanup(portal.stop)
        for user, password, service, status, text in (
                ("alice", "wrong", None, SIGN_IN,
                 'refused the sign-in of "alice": Invalid password'),
                ("bob", "alice-pw", None, SIGN_IN,
                 'refused the sign-in of "bob": Invalid Username'),
                ("alice", "alice-pw", stopped.url, SERVICE_DOWN,
                 f"cannot reach the service at {stopped.url}"),
                ("alice", "alice-pw", portal.url, SERVICE_DOWN, "unexpected content type")):
            with self.subTest(user=user, service=service):
                env = dict(self.env, SCRIVORA_PASSWORD=password)
                argv = self.sync_argv(store, service=service)
                argv[argv.index("alice")] = user
                done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                                      text=True, env=env, timeout=120)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertRegex(done.stderr, r"\Ascrivora: [^\n]+\n\Z")
                self.assertIn(text, done.stderr)
                self.assertEqual(done.stdout, "")

    def test_service_addresses(self):
        """Ports compare as numbers and reach the library normalised; every
        form of address is taken (those with no service behind fail later)."""
        store = self.new_store("store.db")
        port = self.service.port
        for url in (f"127.0.0.1:{port}", f"http://127.0.0.1:0{port}/"):
            with self.subTest(url=url):
                self.assertIn("0 note(s) received", self.sync(store, service=url).stdout)
        for url in ("https://127.0.0.1", "http://127.0.0.1", "https://127.0.0.1:0443"):
            with self.subTest(url=url):
                done = subprocess.run(self.sync_argv(store, service=url), capture_output=True,
                                      text=True, env=dict(self.env, SCRIVORA_PASSWORD="x"),
                                      timeout=120)
                self.assertNotIn(done.returncode, (OK, USAGE), done.stderr)

    def test_a_refused_note_is_reported_with_its_reason(self):
        """The service refuses a note whose markup is not well formed; the run
        still sends the others, and the reason reaches the user without
        --verbose."""
        self.file("unclosed.srml", PROLOGUE + "<sr-note><div>unclosed</sr-note>")
        store = self.new_store("store.db", ["notebook", "add", "Main"],
                               ["note", "add", "--title", "Broken", "--text", "unclosed.srml"],
                               ["note", "add", "--title", "Fine"])
        broken = next(n["uid"] for n in json.loads(subprocess.run(
            [CLI, "--store", store, "--json", "list"], check=True, capture_output=True,
            env=self.env).stdout) if n["title"] == "Broken")
        done = self.sync(store, status=UNSYNCED)
        self.assertEqual(done.stdout, f'synchronized with {self.service.url} as "alice": '
                                      "0 note(s) received, 1 sent, 1 not synchronized\n")
        self.assertRegex(done.stderr, r"% 1 item was not synchronized\n"
                                      rf".*% \* Note {broken}, error: Note.content "
                                      r"\(SRML_VALIDATION\)\n")
        self.assertTrue(done.stderr.endswith(
            "scrivora: 1 item(s) not synchronized: the service refused them for the reasons "
            "listed above\n"), done.stderr)
        self.assertNotIn("spent in", done.stderr)  # other detail lines stay hidden
        self.assertEqual([t for t, *_ in self.listing(self.sync_down())], ["Fine"])

    def test_a_note_without_notebook_on_a_new_account(self):
        """The service gives an account without notebooks its default one
        when a note arrives without notebook."""
        self.sync(self.new_store("up.db", ["note", "add", "--title", "First"]))
        self.assertEqual(self.listing(self.sync_down()), [("First", "Notes", ())])

    def test_password_prompt_on_a_terminal(self):
        """The prompt reads without echo and leaves the store free while it
        waits; Ctrl-C there ends the program with echo back on."""
        store = self.new_store("store.db", ["notebook", "add", "Main"])
        env = dict(self.env)
        env.pop("SCRIVORA_PASSWORD", None)
        for typed, status in ((None, -signal.SIGINT), (b"alice-pw\n", OK)):
            with self.subTest(typed=typed):
                terminal, side = pty.openpty()
                self.addCleanup(os.close, terminal)
                self.addCleanup(os.close, side)
                run = subprocess.Popen(self.sync_argv(store), stdin=side,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
                for stop in (run.stderr.close, run.stdout.close, run.wait, run.kill):
                    self.addCleanup(stop)
                shown = b""
                while b"Password for alice at " not in shown:
                    shown += os.read(run.stderr.fileno(), 100)
                    self.assertTrue(shown and run.poll() is None, shown)
                self.assertFalse(termios.tcgetattr(side)[3] & termios.ECHO)
                self.cli("--store", store, "list", store=False)  # the store is free
                if typed:
                    os.write(terminal, typed)
                else:
                    run.send_signal(signal.SIGINT)
                out, err = run.communicate(timeout=60)
                self.assertEqual(run.returncode, status, shown + err)
                self.assertTrue(termios.tcgetattr(side)[3] & termios.ECHO)
                echoed = os.read(terminal, 1000) if select.select([terminal], [], [], 0)[0] else b""
                self.assertNotIn(b"alice-pw", echoed + shown + err + out)

    def test_ctrl_c_cancels_the_run(self):
        slow = Service(tempfile.mkdtemp(dir=self.dir), "--fault", "delay:400:100")
        self.addCleanup(slow.stop)
        store = self.new_store("store.db", ["notebook", "add", "Main"],
                               *[["note", "add", "--title", f"n{i}"] for i in range(8)])
        run = subprocess.Popen(self.sync_argv(store, service=slow.url), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=dict(self.env, SCRIVORA_PASSWORD="alice-pw"))
        lines = []
        while not any("Creating server note" in line for line in lines):
            lines.append(run.stderr.readline())
            self.assertTrue(lines[-1], "".join(lines))
        run.send_signal(signal.SIGINT)
        out, err = run.communicate(timeout=60)
        self.assertEqual((run.returncode, out), (CANCELLED, ""), "".join(lines) + err)
        self.assertIn("% Session cancelled", err)
        self.assertTrue(err.endswith(f"scrivora: the sync with {slow.url} was cancelled\n"), err)


if __name__ == "__main__":
    unittest.main()
