"""The database families driven as the user interface drives them: notes,
notebooks, tags, resources, account data and advertisements made, read,
trashed and restored through the CSRBase exports; changes in a unit of work
visible only after AutoTranCommit; every text, array and block handed out
freed the caller's way; bad input giving the zero result, never a crash."""
import ctypes
import os
import shutil
import sqlite3
import tempfile
import unittest

TEMP = tempfile.mkdtemp(prefix="scrivora-abi-families-")
os.environ["SCRIVORA_CONFIG_DIR"] = os.path.join(TEMP, "config")
os.environ["XDG_DATA_HOME"] = os.path.join(TEMP, "data")

import scrivora_abi as sr  # noqa: E402  (after the environment is ready)
from scrivora_abi import (BSTR, SR_ERROR_RECORD, take_block, take_bstr, take_uids,  # noqa: E402
                          uids_in, utf16)


def tearDownModule():
    shutil.rmtree(TEMP, ignore_errors=True)


class FamilyTest(sr.OpenStoreTest):
    folder = TEMP

    @property
    def f(self):
        return ctypes.byref(self.flag)

    def text(self, getter, *args):
        """(result, text) of a getter with a system-string out-parameter."""
        out = BSTR()
        ok = getter(self.db, *args, ctypes.byref(out), self.f)
        self.assertIsNotNone(out.value, getter.__name__)  # always filled
        return ok, take_bstr(out.value)

    def uids(self, getter, *args):
        array, count = ctypes.c_void_p(), ctypes.c_uint32(99)
        ok = getter(self.db, *args, ctypes.byref(array), ctypes.byref(count), self.f)
        return ok, take_uids(array.value, count.value)

    def display_name(self, uid, fallback):
        out = BSTR()
        ok = sr.CSRBaseGetDisplayName(self.db, ctypes.byref(out), uid, fallback, self.f)
        return ok, take_bstr(out.value)

    def note(self, title="note", trash=0, tran=None):
        uid = sr.CSRBaseCreateNote(self.db, tran, utf16(title), trash, self.f)
        self.assertNotEqual(uid, 0)
        return uid

    def tag(self, name):
        uid = sr.CSRBaseCreateCategory(self.db, None, utf16(name), self.f)
        self.assertNotEqual(uid, 0)
        return uid

    def tran(self):
        handle = sr.AutoTranCreateInstance(self.db)
        self.addCleanup(sr.RELEASE["AutoTranDeleteInstance"], handle)
        return handle

    def commit(self, tran):
        record = SR_ERROR_RECORD(-1, None)
        ok = sr.AutoTranCommit(tran, ctypes.byref(record))
        return ok, take_bstr(record.text)

    def well_known(self, name):
        """The uid of a well-known item (an attribute's aid) in this store."""
        rows = self.query("SELECT uid FROM attrs WHERE aid = 0 AND data = CAST(? AS BLOB)",
                          name.encode() + b"\0")
        self.assertEqual(len(rows), 1, name)
        return rows[0][0]

    def clear_pending_total(self):
        """Removes every upload delta behind the library's back."""
        self.exec_sql("DELETE FROM attrs WHERE aid = %d" % self.well_known("QUOTAHITDELTA"))

    def query(self, sql, *args):
        with sqlite3.connect("file:%s?mode=ro" % self.path, uri=True) as connection:
            return connection.execute(sql, args).fetchall()


class ItemsAndListsTest(FamilyTest):
    def test_lists_counts_and_the_active_notes_argument_order(self):
        active = [self.note("b"), self.note("a")]
        trashed = self.note("c", trash=1)
        self.assertEqual(self.uids(sr.CSRBaseGetNotes), (1, active + [trashed]))
        self.assertEqual(self.uids(sr.CSRBaseGetDeletedNotes), (1, [trashed]))
        count, array = ctypes.c_uint32(), ctypes.c_void_p()
        self.assertEqual(sr.CSRBaseGetActiveNotes(self.db, ctypes.byref(count),
                                                  ctypes.byref(array), self.f), 1)
        self.assertEqual(take_uids(array.value, count.value), active)
        self.assertEqual(sr.CSRBaseGetActiveNotesCount(self.db, self.f), 2)
        self.assertEqual(sr.CSRBaseGetDeletedNotesCount(self.db, self.f), 1)
        # An empty list: true, no array, count 0.
        self.assertEqual(self.uids(sr.CSRBaseGetLocations), (1, []))
        ok, attributes = self.uids(sr.CSRBaseGetAttributes)
        self.assertEqual((ok, len(attributes)), (1, 98))

    def test_generic_items_names_guids_and_sorting(self):
        item = sr.CSRBaseCreateItem(self.db, None, None, 3, self.f)
        self.assertNotEqual(item, 0)
        self.assertEqual(self.display_name(item, 1), (1, str(item)))
        self.assertEqual(self.display_name(item, 0), (0, ""))
        self.assertEqual(sr.CSRBaseSetDisplayName(self.db, None, item, utf16("loc"), self.f), 1)
        self.assertEqual(self.display_name(item, 1), (1, "loc"))
        self.assertEqual(bytes(sr.CSRBaseGetItemGuid(self.db, item)), bytes(16))
        self.assertEqual(bytes(sr.CSRBaseGetItemGuid(None, item)), bytes(16))

        notes = [self.note(t) for t in ("pear", "Apple", "fig")]
        array = uids_in(notes + [item])
        count = ctypes.c_uint32(4)
        self.assertEqual(sr.CSRBaseSortNotes(self.db, array, ctypes.byref(count), 0, 0, self.f), 1)
        self.assertEqual((list(array[:count.value]), count.value),
                         ([notes[1], notes[2], notes[0]], 3))  # the non-note drops out
        self.assertEqual(sr.CSRBaseSortNotes(self.db, array, ctypes.byref(count), 99, 0, self.f), 0)

        self.assertEqual(sr.CSRBaseDeleteItems(self.db, None, uids_in([item, 999999]), 2, self.f),
                         1)
        self.assertEqual(self.display_name(item, 1), (0, ""))

    def test_items_of_any_type_but_not_the_stores_own_are_named_and_deleted(self):
        for kind in (0, 3, 40):
            with self.subTest(type=kind):
                one, two = (sr.CSRBaseCreateItem(self.db, None, None, kind, self.f)
                            for _ in range(2))
                self.assertTrue(one and two)
                self.assertEqual(sr.CSRBaseSetDisplayName(self.db, None, one, utf16("n"), self.f),
                                 1)
                self.assertEqual(self.display_name(one, 0), (1, "n"))
                self.assertEqual(bytes(sr.CSRBaseGetItemGuid(self.db, one)), bytes(16))
                self.assertEqual(sr.CSRBaseDeleteItem(self.db, None, one, self.f), 1)
                self.assertEqual(sr.CSRBaseDeleteItems(self.db, None, uids_in([two]), 1, self.f),
                                 1)
                self.assertEqual(self.display_name(one, 1), (0, ""))
                self.assertEqual(self.display_name(two, 1), (0, ""))
        # Every definition, list and the store item stay as they are.
        ok, own = self.uids(sr.CSRBaseGetAttributes)
        self.assertIn(self.well_known("BASE_ITEM"), own)
        self.assertEqual(sr.CSRBaseDeleteItems(self.db, None, uids_in(own), len(own), self.f), 0)
        for uid in (sr.CSRBaseAidContent(self.db), self.well_known("ACTIVE_NOTES"),
                    self.well_known("BASE_ITEM")):
            self.assertEqual(sr.CSRBaseDeleteItem(self.db, None, uid, self.f), 0)
            self.assertEqual(sr.CSRBaseSetDisplayName(self.db, None, uid, utf16("x"), self.f), 0)
            self.assertEqual(sr.CSRBaseSetNoteTitle(self.db, None, uid, utf16("x"), self.f), 0)
        self.assertEqual(self.display_name(sr.CSRBaseAidContent(self.db), 0), (1, "CONTENT"))
        self.assertEqual(self.uids(sr.CSRBaseGetAttributes), (1, own))


class NotesTest(FamilyTest):
    def test_trash_restore_and_delete_for_good(self):
        note = self.note()
        tag = self.tag("t")
        self.assertEqual(sr.CSRBaseSetNoteTags(self.db, None, note, uids_in([tag]), 1, self.f), 1)
        # Give the note a guid as if synchronised, to see it recorded as expunged.
        self.exec_sql("UPDATE items SET guid = X'00112233445566778899AABBCCDDEEFF' "
                      "WHERE uid = %d" % note)
        self.assertEqual(sr.CSRBaseDeleteNote(self.db, None, note, self.f), 1)
        self.assertEqual(sr.CSRBaseIsDeletedNote(self.db, note, self.f), 1)
        self.assertEqual(self.uids(sr.CSRBaseGetNoteTags, note), (1, []))
        self.assertEqual(sr.CSRBaseRestoreNote(self.db, None, note, self.f), 1)
        self.assertEqual(sr.CSRBaseIsDeletedNote(self.db, note, self.f), 0)
        self.assertEqual(self.uids(sr.CSRBaseGetNoteTags, note), (1, [tag]))
        self.assertEqual(sr.CSRBaseRestoreNote(self.db, None, note, self.f), 1)  # active: as is

        self.assertEqual(sr.CSRBaseDeleteNotes(self.db, None, uids_in([note]), 1, self.f), 1)
        self.assertEqual(sr.CSRBaseDeleteNote(self.db, None, note, self.f), 1)
        self.assertEqual(self.text(sr.CSRBaseGetNoteTitle, note), (0, ""))
        self.assertEqual(self.query("SELECT hex(guid), type FROM expunged_items"),
                         [("00112233445566778899AABBCCDDEEFF", 1)])
        self.assertEqual(sr.CSRBaseUndeleteNotes(self.db, None, None, 0), 0)

    def test_text_attributes_by_shape(self):
        note = self.note("title")
        cases = [  # setter, getter, shape
            (sr.CSRBaseSetNoteTitle, sr.CSRBaseGetNoteTitle, "A"),
            (sr.CSRBaseSetNoteContent, sr.CSRBaseGetNoteContent, "A"),
            (sr.CSRBaseSetNoteSource, sr.CSRBaseGetNoteSource, "A"),
            (sr.CSRBaseSetNoteSourceURL, sr.CSRBaseGetNoteSourceURL, "A"),
            (sr.CSRBaseSetNoteSourceApp, sr.CSRBaseGetNoteSourceApp, "A"),
            (sr.CSRBaseSetNoteAuthor, sr.CSRBaseGetNoteAuthor, "B"),
        ]
        bare = self.note("bare")
        for setter, getter, shape in cases:
            with self.subTest(getter.__name__):
                value = "<en-note>x</en-note>" if setter is sr.CSRBaseSetNoteContent else "v é"
                self.assertEqual(setter(self.db, None, note, utf16(value), self.f), 1)
                if shape == "A":
                    self.assertEqual(self.text(getter, note), (1, value))
                    if getter is not sr.CSRBaseGetNoteTitle:
                        self.assertEqual(self.text(getter, bare), (0, ""))
                else:
                    self.assertEqual(take_bstr(getter(self.db, note, self.f)), value)
                    self.assertEqual(take_bstr(getter(self.db, bare, self.f)), "")
                    self.assertIsNone(getter(self.db, 999999, self.f))
        self.assertEqual(sr.CSRBaseGetNoteContentType(self.db, note, self.f), 1)
        self.assertEqual(sr.CSRBaseGetNoteContentType(self.db, bare, self.f), -1)
        self.assertEqual(sr.CSRBaseGetNoteSize(self.db, note, self.f), len("<en-note>x</en-note>"))
        self.assertEqual(sr.CSRBaseNoteSyncRequired(self.db, note, self.f), 1)

    def test_dates_coordinates_tags_and_notebook(self):
        note = self.note()
        for setter, getter in [(sr.CSRBaseSetNoteCreatedDate, sr.CSRBaseGetNoteCreatedDate),
                               (sr.CSRBaseSetNoteUpdatedDate, sr.CSRBaseGetNoteUpdatedDate),
                               (sr.CSRBaseSetNoteSubjectDate, sr.CSRBaseGetNoteSubjectDate),
                               (sr.CSRBaseSetNoteLatitude, sr.CSRBaseGetNoteLatitude),
                               (sr.CSRBaseSetNoteLongitude, sr.CSRBaseGetNoteLongitude),
                               (sr.CSRBaseSetNoteAltitude, sr.CSRBaseGetNoteAltitude)]:
            with self.subTest(getter.__name__):
                self.assertEqual(setter(self.db, None, note, 45.25, self.f), 1)
                self.assertEqual(getter(self.db, note, self.f), 45.25)
        self.assertEqual(sr.CSRBaseGetNoteSubjectDate(self.db, self.note(), self.f), 0.0)

        a, b, c = self.tag("a"), self.tag("b"), self.tag("c")
        self.assertEqual(sr.CSRBaseSetNoteTags(self.db, None, note, uids_in([b, a]), 2, self.f), 1)
        self.assertEqual(sr.CSRBaseAddNoteTags(self.db, None, note, uids_in([c]), 1, self.f), 1)
        self.assertEqual(sr.CSRBaseDelNoteTags(self.db, None, note, uids_in([a]), 1, self.f), 1)
        self.assertEqual(self.uids(sr.CSRBaseGetNoteTags, note), (1, [b, c]))
        self.assertEqual(self.uids(sr.CSRBaseGetCategoryNotes, c), (1, [note]))
        # A tag's notes from the tag's side.
        self.assertEqual(sr.CSRBaseDelCategoryNotes(self.db, None, b, uids_in([note]), 1, self.f),
                         1)
        self.assertEqual(self.uids(sr.CSRBaseGetNoteTags, note), (1, [c]))

        notebook = sr.CSRBaseCreateNotebook(self.db, None, utf16("nb"), self.f)
        self.assertEqual(sr.CSRBaseSetNoteNotebook(self.db, None, note, notebook, self.f), 1)
        self.assertEqual(sr.CSRBaseGetNoteNotebook(self.db, note, self.f), notebook)
        self.assertEqual(self.uids(sr.CSRBaseGetNoteBookNotes, notebook), (1, [note]))
        self.assertEqual(sr.CSRBaseSetNoteNotebook(self.db, None, note, a, self.f), 0)  # a tag
        self.assertEqual(sr.CSRBaseSetNoteNotebook(self.db, None, note, 0, self.f), 1)
        self.assertEqual(sr.CSRBaseGetNoteNotebook(self.db, note, self.f), 0)

    def test_recognition_status_ors_the_resources(self):
        note = self.note()
        cases = [('<recoIndex docType="printed" objType="image"><item/></recoIndex>', 0x102),
                 ('<?xml version="1.0"?><recoIndex docType="speech" objType="audio"/>', 0x404),
                 ('<recoIndex docType="Printed" objType="ink"/>', 0x200),  # exact text only
                 ('<other docType="picture"/>', 0),
                 ('not xml', 0)]
        expected = 0
        for reco, status in cases:
            resource = sr.CSRBaseAddNoteResource(self.db, None, note, utf16("r"), None, 0, self.f)
            self.assertEqual(sr.CSRBaseSetResourceRecognition(self.db, None, resource, utf16(reco),
                                                              self.f), 1)
            self.assertEqual(take_bstr(sr.CSRBaseGetResourceRecognition(self.db, resource, self.f)),
                             reco)
            expected |= status
            self.assertEqual(sr.CSRBaseGetNoteRecoStatus(self.db, note, self.f), expected, reco)
        self.assertEqual(sr.CSRBaseGetNoteRecoStatus(self.db, self.note(), self.f), 0)


class TransactionTest(FamilyTest):
    def test_changes_in_a_unit_of_work_show_after_commit(self):
        note = self.note("before")
        tran = self.tran()
        self.assertEqual(sr.CSRBaseSetNoteTitle(self.db, tran, note, utf16("after"), self.f), 1)
        created = self.note("new", tran=tran)
        self.assertEqual(self.text(sr.CSRBaseGetNoteTitle, note), (1, "before"))
        self.assertEqual(self.text(sr.CSRBaseGetNoteTitle, created), (0, ""))
        self.assertEqual(self.commit(tran), (1, None))
        self.assertEqual(self.text(sr.CSRBaseGetNoteTitle, note), (1, "after"))
        self.assertEqual(self.text(sr.CSRBaseGetNoteTitle, created), (1, "new"))

    def test_a_refused_own_commit_makes_the_result_false(self):
        # The limits refuse a notebook name with a tab: the change is not kept.
        self.assertEqual(sr.CSRBaseCreateNotebook(self.db, None, utf16("bad\tname"), self.f), 0)
        self.assertEqual(sr.CSRBaseGetNotebooksCount(self.db, self.f), 0)
        note = self.note("kept")
        self.assertEqual(sr.CSRBaseSetNoteTitle(self.db, None, note, utf16(" "), self.f), 0)
        self.assertEqual(self.text(sr.CSRBaseGetNoteTitle, note), (1, "kept"))

    def test_a_change_a_callback_denies_is_not_kept(self):
        asked = []

        def deny(tran, flag):
            asked.append(tran)
            flag[0] = 1

        note = self.note()
        # An upload limit of 10 bytes: the content below would pass it.
        self.exec_sql("INSERT INTO attrs (uid, aid, afl, csn, data) VALUES (%d, %d, 6, 1, X'%s')"
                      % (self.well_known("BASE_ITEM"), self.well_known("ACCT_UPLOADLIMIT"),
                         (10).to_bytes(8, "little").hex()))
        callback = sr.CREATE_CALLBACK["SRBase"](self.db)
        try:
            allow = sr.DENY_DELEGATE(lambda handle, flag: None)
            ignore = sr.DATABASE_DELEGATE(lambda handle: None)
            delegates = [allow, allow, ignore, ignore, sr.DENY_DELEGATE(deny),
                         sr.COMMITTED_DELEGATE(lambda tran, flags: None)]
            sr.SET_DELEGATES["SRBase"](callback, *delegates)
            self.assertEqual(sr.CSRBaseSetNoteContent(self.db, None, note, utf16("z" * 100),
                                                      self.f), 0)
        finally:
            sr.RELEASE["DeleteSRBaseCallback"](callback)
        self.assertEqual(len(asked), 1)
        self.assertEqual(self.text(sr.CSRBaseGetNoteContent, note), (0, ""))
        self.assertEqual(sr.CSRBaseGetQuotaHitDelta(self.db, self.f), 0)

    def test_a_unit_of_work_of_another_database_is_refused(self):
        other = sr.CSRBaseCreateInstance()
        self.addCleanup(sr.RELEASE["CSRBaseDeleteInstance"], other)
        foreign = sr.AutoTranCreateInstance(other)
        self.addCleanup(sr.RELEASE["AutoTranDeleteInstance"], foreign)
        self.assertEqual(sr.CSRBaseCreateNote(self.db, foreign, utf16("x"), 0, self.f), 0)
        self.assertEqual(sr.CSRBaseGetActiveNotesCount(self.db, self.f), 0)


class NotebooksTest(FamilyTest):
    def test_kinds_flags_default_and_texts(self):
        local = sr.CSRBaseCreateLocalNotebook(self.db, utf16("local"), self.f)
        synced = sr.CSRBaseCreateSynchronizedNotebook(self.db, utf16("synced"), self.f)
        published = sr.CSRBaseCreatePublishedNotebook(self.db, utf16("pub"), utf16("my.uri"), None,
                                                      1, 1, self.f)
        self.assertTrue(local and synced and published)
        self.assertEqual([sr.CSRBaseGetNotebookType(self.db, n, self.f)
                          for n in (local, synced, published)], [2, 0, 4])
        # Without a description none is stored (an empty one would be refused).
        self.assertEqual(self.text(sr.CSRBaseGetNotebookDescription, published), (1, ""))
        self.assertEqual(self.text(sr.CSRBaseGetNotebookPublishingURI, published), (1, "my.uri"))
        self.assertEqual(self.text(sr.CSRBaseGetNotebookDescription, 999999), (1, ""))
        self.assertEqual(sr.CSRBaseSetNotebookDescription(self.db, None, published,
                                                          utf16("about"), self.f), 1)
        self.assertEqual(self.text(sr.CSRBaseGetNotebookDescription, published), (1, "about"))
        self.assertEqual(sr.CSRBaseSetNotebookDescription(self.db, None, published, None, self.f),
                         1)
        self.assertEqual(self.text(sr.CSRBaseGetNotebookDescription, published), (1, ""))

        field, ascending = ctypes.c_int32(-1), sr.SR_BOOL(9)
        self.assertEqual(sr.CSRBaseGetNotebookSorting(self.db, published, ctypes.byref(field),
                                                      ctypes.byref(ascending), self.f), 1)
        self.assertEqual((field.value, ascending.value), (1, 1))
        self.assertEqual(sr.CSRBaseSetNotebookSorting(self.db, None, published, 2, 0, self.f), 1)
        sr.CSRBaseGetNotebookSorting(self.db, published, ctypes.byref(field),
                                     ctypes.byref(ascending), self.f)
        self.assertEqual((field.value, ascending.value), (0, 0))  # only field 1 sets its bit
        for flags, decoded in [(0x30, (1, 1)), (0x20, (0, 1)), (0x10, (1, 0)), (0x7, (0, 0))]:
            self.assertEqual(sr.CSRBaseGetNotebookSortingFromFlags(
                None, flags, ctypes.byref(field), ctypes.byref(ascending)), decoded[1])
            self.assertEqual((field.value, ascending.value), decoded, hex(flags))

        self.assertEqual(sr.CSRBaseGetDefaultNotebook(self.db, self.f), 0)
        self.assertEqual(sr.CSRBaseSetDefaultNotebook(self.db, None, synced, self.f), 1)
        self.assertEqual(sr.CSRBaseSetDefaultNotebook(self.db, None, local, self.f), 1)
        self.assertEqual(sr.CSRBaseGetDefaultNotebook(self.db, self.f), local)
        self.assertEqual(sr.CSRBaseDeleteNotebooks(self.db, None, uids_in([synced, local]), 2,
                                                   self.f), 2)
        self.assertEqual(sr.CSRBaseGetNotebooksCount(self.db, self.f), 1)

    def test_information_records_and_old_notes(self):
        notebook = sr.CSRBaseCreateNotebook(self.db, None, utf16("nb"), self.f)
        unnamed = sr.CSRBaseCreateNotebook(self.db, None, None, self.f)
        notes = [self.note("a"), self.note("b")]
        loose = self.note("c")
        self.assertEqual(sr.CSRBaseSetNotebookNotes(self.db, None, notebook, uids_in(notes), 2,
                                                    self.f), 1)
        sr.CSRBaseSetDefaultNotebook(self.db, None, notebook, self.f)
        self.assertEqual(sr.CSRBaseGetNotebookNotesCount(self.db, notebook, self.f), 2)

        def read(info):
            values = (info.uid, info.type, take_bstr(info.name), take_bstr(info.publishingUri),
                      take_bstr(info.description), info.isDefault,
                      take_uids(info.notes, info.noteCount))
            return values

        info = sr.SR_NOTEBOOK_INFO(uid=notebook)
        self.assertEqual(sr.CSRBaseGetNotebookInfo(self.db, ctypes.byref(info), self.f), 1)
        self.assertEqual(read(info), (notebook, 0, "nb", "", "", 1, notes))
        info = sr.SR_NOTEBOOK_INFO(uid=999999)
        self.assertEqual(sr.CSRBaseGetNotebookInfo(self.db, ctypes.byref(info), self.f), 0)
        self.assertEqual(read(info), (999999, 0, "999999", "", "", 0, []))

        wanted = [unnamed, 0, notebook]
        infos = sr.CSRBaseGetNotebookInfos(self.db, uids_in(wanted), 3, self.f)
        self.assertTrue(infos)
        records = [read(infos[i]) for i in range(3)]
        sr.CoTaskMemFree(ctypes.cast(infos, ctypes.c_void_p))
        self.assertEqual(records[0], (unnamed, 0, str(unnamed), "", "", 0, []))
        self.assertEqual(records[1], (0, 0, "0", "", "", 0, notes + [loose]))
        self.assertEqual(records[2][6], notes)
        self.assertFalse(sr.CSRBaseGetNotebookInfos(self.db, None, 0, self.f))

        self.assertEqual(sr.CSRBaseDeleteNote(self.db, None, notes[0], self.f), 1)
        vector, record = ctypes.c_void_p(), sr.SR_STATIC_ERROR_RECORD(0, None)
        self.assertEqual(sr.CSRBaseGetNotebookOldNotes(self.db, notebook, ctypes.byref(vector),
                                                       ctypes.byref(record)), 1)
        count = ctypes.c_uint32()
        old = sr.VectorByValToArray(vector, ctypes.byref(count))
        self.assertEqual((take_uids(old, count.value), record.failed), ([notes[0]], 0))
        self.assertEqual(sr.CSRBaseGetNotebookOldNotes(self.db, loose, ctypes.byref(vector),
                                                       ctypes.byref(record)), 0)
        self.assertIsNone(vector.value)
        self.assertEqual((record.failed, sr.read_utf16z(record.text)),
                         (1, "Error in CSRBaseGetNotebookOldNotes method"))
        self.assertEqual(sr.CSRBaseDelNotebookNotes(self.db, None, notebook, uids_in([notes[1]]),
                                                    1, self.f), 1)
        self.assertEqual(self.uids(sr.CSRBaseGetNoteBookNotes, notebook), (1, []))

    def test_quota_hit_needs_a_unit_of_work(self):
        notebook = sr.CSRBaseCreateNotebook(self.db, None, utf16("nb"), self.f)
        note = self.note()
        sr.CSRBaseSetNoteContent(self.db, None, note, utf16("x" * 40), self.f)
        sr.CSRBaseSetNoteNotebook(self.db, None, note, notebook, self.f)
        self.assertEqual(sr.CSRBaseGetNotebookQuotaHit(self.db, notebook, self.f), 40)
        self.clear_pending_total()
        self.assertEqual(sr.CSRBaseSetNotebookQuotaHit(self.db, None, notebook, self.f), 0)
        self.assertEqual(sr.CSRBaseGetQuotaHitDelta(self.db, self.f), 0)
        tran = self.tran()
        sr.CSRBaseSetNotebookQuotaHit(self.db, tran, notebook, self.f)
        self.assertEqual(self.commit(tran), (1, None))
        self.assertEqual(sr.CSRBaseGetQuotaHitDelta(self.db, self.f), 40)


class TagsQueriesLocationsTest(FamilyTest):
    def test_hierarchy_and_circular_references(self):
        root, child, grandchild, other = (self.tag(n) for n in ("r", "c", "g", "o"))
        self.assertEqual(sr.CSRBaseSetParentCategory(self.db, None, child, root, self.f), 1)
        self.assertEqual(sr.CSRBaseAddSubCategory(self.db, None, child, grandchild, self.f), 1)
        self.assertEqual(sr.CSRBaseGetParentCategory(self.db, grandchild, self.f), child)
        self.assertEqual(self.uids(sr.CSRBaseGetParentCategories, grandchild), (1, [child, root]))
        self.assertEqual(self.uids(sr.CSRBaseGetSubCategories, root), (1, [child]))
        check = sr.CSRBaseCheckForCircularReference
        self.assertEqual([check(self.db, grandchild, t, self.f) for t in (grandchild, root, other)],
                         [1, 1, 0])
        self.assertEqual(check(self.db, root, grandchild, self.f), 0)
        self.assertEqual(sr.CSRBaseSetSubCategories(self.db, None, other, uids_in([child]), 1,
                                                    self.f), 1)
        self.assertEqual(sr.CSRBaseGetParentCategory(self.db, child, self.f), other)
        self.assertEqual(sr.CSRBaseDelSubCategories(self.db, None, other, self.f), 1)
        self.assertEqual(sr.CSRBaseGetParentCategory(self.db, child, self.f), 0)
        self.assertEqual(sr.CSRBaseGetCategoriesExt(self.db, ctypes.byref(ctypes.c_void_p()),
                                                    None, self.f), 0)  # null count out

    def test_saved_searches_queries_and_locations(self):
        search = sr.CSRBaseCreateSavedSearch(self.db, None, utf16("s"), utf16("tag:a"), self.f)
        query = sr.CSRBaseCreateQuery(self.db, None, utf16("q"), self.f)
        flags, out = ctypes.c_uint8(), BSTR()
        self.assertEqual(sr.CSRBaseGetSavedSearch(self.db, search, ctypes.byref(out), None,
                                                  ctypes.byref(flags), self.f), 1)
        self.assertEqual((take_bstr(out.value), flags.value), ("tag:a", 1))
        out = BSTR()
        self.assertEqual(sr.CSRBaseGetSavedSearch(self.db, search, ctypes.byref(out), None, None,
                                                  self.f), 0)
        self.assertEqual(take_bstr(out.value), "")  # the text out is filled all the same
        self.assertEqual(sr.CSRBaseSetSavedSearch(self.db, None, search, utf16("any:"), self.f), 1)
        self.assertEqual(sr.CSRBaseSetQueryQuery(self.db, None, query, utf16("q text"), self.f), 1)
        self.assertEqual(take_bstr(sr.CSRBaseGetQueryQuery(self.db, query, self.f)), "q text")
        self.assertEqual(self.uids(sr.CSRBaseGetQueryNotes, query), (1, []))
        sub = sr.CSRBaseCreateQuery(self.db, None, utf16("sub"), self.f)
        self.assertEqual(sr.CSRBaseSetParentQuery(self.db, None, sub, query, self.f), 1)
        self.assertEqual(sr.CSRBaseSetSubQueries(self.db, None, query, uids_in([]), 0, self.f), 1)

        digest = "0123456789abcdef0123456789abcdef"
        self.assertEqual(self.text(sr.CSRBaseGetQueriesMd5), (0, ""))
        self.assertEqual(sr.CSRBaseSetQueriesMd5(self.db, None, utf16(digest), self.f), 1)
        self.assertEqual(self.text(sr.CSRBaseGetQueriesMd5)[1].lower(), digest)

        # The saved-search and query deletes serve both kinds.
        self.assertEqual(sr.CSRBaseDeleteQueries(self.db, None, uids_in([search, sub]), 2, self.f),
                         2)
        self.assertEqual(sr.CSRBaseDeleteSavedSearch(self.db, None, query, self.f), 1)
        self.assertEqual(self.uids(sr.CSRBaseGetQueries), (1, []))

        location = sr.CSRBaseCreateLocation(self.db, None, utf16("home"), self.f)
        tag = self.tag("t")
        self.assertEqual(self.uids(sr.CSRBaseGetLocations), (1, [location]))
        self.assertEqual(sr.CSRBaseDeleteLocations(self.db, None, uids_in([location, tag]), 2,
                                                   self.f), 2)
        self.assertEqual(sr.CSRBaseDeleteLocation(self.db, None, self.note(), self.f), 0)


class ResourcesTest(FamilyTest):
    def data(self, getter, *args):
        block, length = ctypes.c_void_p(), ctypes.c_uint32(7)
        ok = getter(self.db, *args, ctypes.byref(block), ctypes.byref(length), self.f)
        if not ok:
            self.assertEqual((block.value, length.value), (None, 0))
        return ok, take_block(block.value, length.value)

    def test_data_of_a_note_by_resource_and_by_name(self):
        note = self.note()
        small, large = b"\x01\x02" * 10, bytes(range(256)) * 8
        first = sr.CSRBaseAddNoteResource(self.db, None, note, utf16("small"), small, len(small),
                                          self.f)
        second = sr.CSRBaseAddNoteResource(self.db, None, note, utf16("large"), large, len(large),
                                           self.f)
        self.assertEqual(self.data(sr.CSRBaseGetNoteResource, first, 0), (1, small))
        self.assertEqual(self.data(sr.CSRBaseGetNoteResource, second, 0), (1, large))
        self.assertEqual(self.data(sr.CSRBaseGetNoteResourceByHash, note, utf16("large")),
                         (1, large))
        self.assertEqual(self.data(sr.CSRBaseGetNoteResourceByHash, note, utf16("LARGE")),
                         (0, b""))
        # A note without alternative resources hands out no block.
        self.assertEqual(self.data(sr.CSRBaseGetNoteResource, note, 1), (0, b""))
        self.assertEqual(sr.CSRBaseHasAlternativeResources(self.db, note, self.f), 0)
        self.assertEqual(self.uids(sr.CSRBaseGetNoteResourceItems, note), (1, [first, second]))
        self.assertEqual(sr.CSRBaseGetNoteResourcesCount(self.db, note, self.f), 2)
        self.assertEqual(sr.CSRBaseGetItemDataSize(self.db, second, self.f), len(large))
        self.assertEqual(sr.CSRBaseGetNoteSize(self.db, note, self.f), 0)  # no content yet
        sr.CSRBaseSetNoteContent(self.db, None, note, utf16("abc"), self.f)
        self.assertEqual(sr.CSRBaseGetNoteSize(self.db, note, self.f), 3 + len(small) + len(large))
        self.assertEqual(sr.CSRBaseAddNoteResource(self.db, None, note, utf16("x"), None, 5,
                                                   self.f), 0)
        self.assertEqual(sr.CSRBaseDeleteResources(self.db, None, uids_in([first, note]), 2,
                                                   self.f), 1)
        self.assertEqual(sr.CSRBaseDeleteResource(self.db, None, second, self.f), 1)
        self.assertEqual(self.uids(sr.CSRBaseGetResources), (1, []))

    def test_attributes(self):
        resource = sr.CSRBaseAddNoteResource(self.db, None, self.note(), utf16("r"), b"abc", 3,
                                             self.f)
        bare = sr.CSRBaseAddNoteResource(self.db, None, self.note(), utf16("b"), None, 0, self.f)
        texts = [  # setter, getter, shape
            (sr.CSRBaseSetResourceMime, sr.CSRBaseGetResourceDataType, "A"),
            (sr.CSRBaseSetResourceMime, sr.CSRBaseGetResourceMime, "B"),
            (sr.CSRBaseSetResourceSourceURL, sr.CSRBaseGetResourceSourceURL, "B"),
            (sr.CSRBaseSetResourceCameraMake, sr.CSRBaseGetResourceCameraMake, "A"),
            (sr.CSRBaseSetResourceCameraModel, sr.CSRBaseGetResourceCameraModel, "C"),
            (sr.CSRBaseSetResourceRecoType, sr.CSRBaseGetResourceRecoType, "C"),
            (sr.CSRBaseSetResourceFileName, sr.CSRBaseGetResourceFileName, "C"),
        ]
        for setter, getter, shape in texts:
            with self.subTest(getter.__name__):
                self.assertEqual(setter(self.db, None, resource, utf16("val"), self.f), 1)
                if shape == "B":
                    self.assertEqual(take_bstr(getter(self.db, resource, self.f)), "val")
                    self.assertEqual(take_bstr(getter(self.db, bare, self.f)), "")
                else:
                    missing = 1 if shape == "C" else 0
                    self.assertEqual(self.text(getter, resource), (1, "val"))
                    self.assertEqual(self.text(getter, bare), (missing, ""))
        for setter, getter, value in [
                (sr.CSRBaseSetResourceWidth, sr.CSRBaseGetResourceWidth, 640),
                (sr.CSRBaseSetResourceHeight, sr.CSRBaseGetResourceHeight, 480),
                (sr.CSRBaseSetResourceDuration, sr.CSRBaseGetResourceDuration, 12),
                (sr.CSRBaseSetResourceTimestamp, sr.CSRBaseGetResourceTimestamp, 40000.5),
                (sr.CSRBaseSetResourceCreatedDate, sr.CSRBaseGetResourceCreatedDate, 40001.5),
                (sr.CSRBaseSetResourceUpdatedDate, sr.CSRBaseGetResourceUpdatedDate, 40002.5)]:
            with self.subTest(getter.__name__):
                self.assertEqual(setter(self.db, None, resource, value, self.f), 1)
                self.assertEqual(getter(self.db, resource, self.f), value)
                if getter is not sr.CSRBaseGetResourceCreatedDate:  # stamped when made
                    self.assertEqual(getter(self.db, bare, self.f), 0)
        self.assertEqual(sr.CSRBaseGetResourceAttachment(self.db, resource, self.f), 0)
        stored = "SELECT data FROM attrs WHERE uid = ? AND aid = ?"
        for value, kept in [(7, 1), (0, 0), (255, 1)]:  # kept as 0 or 1
            self.assertEqual(sr.CSRBaseSetResourceAttachment(self.db, resource, value, self.f), 1)
            self.assertEqual(sr.CSRBaseGetResourceAttachment(self.db, resource, self.f), kept)
            self.assertEqual(self.query(stored, resource, self.well_known("ATTACHMENT")),
                             [(kept.to_bytes(4, "little"),)])

    def test_aliases_serve_both_kinds(self):
        note = self.note()
        resource = sr.CSRBaseAddNoteResource(self.db, None, note, utf16("r"), None, 0, self.f)
        self.assertEqual(sr.CSRBaseSetNoteSourceURL(self.db, None, resource, utf16("u"), self.f),
                         1)
        self.assertEqual(take_bstr(sr.CSRBaseGetResourceSourceURL(self.db, resource, self.f)),
                         "u")
        for setter, getter in [(sr.CSRBaseSetResourceCreatedDate, sr.CSRBaseGetNoteCreatedDate),
                               (sr.CSRBaseSetResourceUpdatedDate, sr.CSRBaseGetNoteUpdatedDate)]:
            with self.subTest(setter.__name__):
                self.assertEqual(setter(self.db, None, note, 40003.5, self.f), 1)
                self.assertEqual(getter(self.db, note, self.f), 40003.5)
        # Neither reaches a tag.
        tag = self.tag("t")
        self.assertEqual(sr.CSRBaseSetNoteSourceURL(self.db, None, tag, utf16("u"), self.f), 0)
        self.assertEqual(sr.CSRBaseSetResourceCreatedDate(self.db, None, tag, 1.0, self.f), 0)

    def test_data_of_a_notes_alternative_resource(self):
        note = self.note()
        data = b"alternative" * 200
        resource = sr.CSRBaseAddNoteResource(self.db, None, self.note(), utf16("alt"), data,
                                             len(data), self.f)
        # Link it as the note's alternative resource, both ends.
        alt = self.well_known("ALT_RESOURCE")
        for uid, afl, target in [(note, 0x50, resource), (resource, 0xA0, note)]:
            self.exec_sql("INSERT INTO attrs (uid, aid, afl, csn, data) VALUES (%d, %d, %d, 1, "
                          "X'%s')" % (uid, alt, afl, target.to_bytes(4, "little").hex()))
        self.assertEqual(sr.CSRBaseHasAlternativeResources(self.db, note, self.f), 1)
        self.assertEqual(self.data(sr.CSRBaseGetNoteResource, note, 1), (1, data))
        self.assertEqual(self.data(sr.CSRBaseGetNoteResource, resource, 1), (0, b""))  # no note


class AccountTest(FamilyTest):
    def test_store_values_credentials_and_pending_total(self):
        self.assertEqual(self.text(sr.CSRBaseGetUserEmailAddress), (0, ""))
        self.assertEqual(self.text(sr.CSRBaseGetUserIncomingEmailAddress), (0, ""))
        for getter in (sr.CSRBaseGetSyncUploaded, sr.CSRBaseGetAcctUploadLimit,
                       sr.CSRBaseGetAcctUploadLimitEnd, sr.CSRBaseGetUserPrivilegeLevel):
            self.assertEqual(getter(self.db, self.f), 0, getter.__name__)
        self.assertEqual(sr.CSRBaseSetSyncLastTime(self.db, None, 41000.25, self.f), 1)
        self.assertEqual(sr.CSRBaseGetSyncLastTime(self.db, self.f), 41000.25)

        user, password = BSTR(), BSTR()
        self.assertEqual(sr.CSRBaseGetUserNameAndPassword(self.db, ctypes.byref(user),
                                                          ctypes.byref(password), self.f), 0)
        self.assertEqual((take_bstr(user.value), take_bstr(password.value)), ("", ""))
        self.assertEqual(sr.CSRBaseSetUserNameAndPassword(self.db, utf16("ann"), utf16("pw"),
                                                          self.f), 1)
        self.assertEqual(sr.CSRBaseGetUserNameAndPassword(self.db, ctypes.byref(user),
                                                          ctypes.byref(password), self.f), 1)
        self.assertEqual((take_bstr(user.value), take_bstr(password.value)), ("ann", "pw"))
        self.assertEqual(sr.CSRBaseSetOldPassphrase(self.db, utf16("phrase"), self.f), 1)
        self.assertEqual(sr.CSRBaseSetOldPassphraseHint(self.db, utf16("hint"), self.f), 1)
        self.assertEqual(self.text(sr.CSRBaseGetOldPassphrase), (1, "phrase"))
        self.assertEqual(sr.CSRBaseSetOldPassword(self.db, utf16("word"), self.f), 1)
        self.assertEqual(self.text(sr.CSRBaseGetOldPassphrase), (1, "word"))  # the later wins
        self.assertEqual(self.text(sr.CSRBaseGetOldPassphraseHint), (1, "hint"))

        # The pending total is read afresh each time, also after SQL of the caller's.
        note = self.note()
        sr.CSRBaseSetNoteContent(self.db, None, note, utf16("y" * 1000), self.f)
        self.assertEqual(sr.CSRBaseGetQuotaHitDelta(self.db, self.f), 1000)
        self.clear_pending_total()
        self.assertEqual(sr.CSRBaseGetQuotaHitDelta(self.db, self.f), 0)


class AdvertisementsTest(FamilyTest):
    def ad(self):
        uid = sr.CSRBaseCreateItem(self.db, None, utf16("ad"), 8, self.f)
        self.assertNotEqual(uid, 0)
        return uid

    def test_values_with_and_without_a_unit_of_work(self):
        ad = self.ad()
        numbers = [(sr.CSRBaseSetAdId, sr.CSRBaseSetAdIdWithinTransaction, sr.CSRBaseGetAdId),
                   (sr.CSRBaseSetAdWidth, sr.CSRBaseSetAdWidthWithinTransaction,
                    sr.CSRBaseGetAdWidth),
                   (sr.CSRBaseSetAdHeight, sr.CSRBaseSetAdHeightWithinTransaction,
                    sr.CSRBaseGetAdHeight),
                   (sr.CSRBaseSetAdDisplaySeconds, sr.CSRBaseSetAdDisplaySecondsWithinTransaction,
                    sr.CSRBaseGetAdDisplaySeconds),
                   (sr.CSRBaseSetAdImpressionTime, sr.CSRBaseSetAdImpressionTimeWithinTransaction,
                    sr.CSRBaseGetAdImpressionTime),
                   (sr.CSRBaseSetAdImpressionCount,
                    sr.CSRBaseSetAdImpressionCountWithinTransaction,
                    sr.CSRBaseGetAdImpressionCount)]
        for plain, within, getter in numbers:
            with self.subTest(getter.__name__):
                self.assertEqual(plain(self.db, ad, 7, self.f), 1)
                self.assertEqual(within(self.db, None, ad, 9, self.f), 0)  # nothing changes
                self.assertEqual(getter(self.db, ad, self.f), 7)
                tran = self.tran()
                self.assertEqual(within(self.db, tran, ad, 9, self.f), 1)
                self.assertEqual(getter(self.db, ad, self.f), 7)
                self.assertEqual(self.commit(tran), (1, None))
                self.assertEqual(getter(self.db, ad, self.f), 9)
        texts = [(sr.CSRBaseSetAdAdvertiserName, sr.CSRBaseSetAdAdvertiserNameWithinTransaction,
                  sr.CSRBaseGetAdAdvertiserName),
                 (sr.CSRBaseSetAdDestinationUrl, sr.CSRBaseSetAdDestinationUrlWithinTransaction,
                  sr.CSRBaseGetAdDestinationUrl),
                 (sr.CSRBaseSetAdImageUrl, sr.CSRBaseSetAdImageUrlWithinTransaction,
                  sr.CSRBaseGetAdImageUrl),
                 (sr.CSRBaseSetAdImageType, sr.CSRBaseSetAdImageTypeWithinTransaction,
                  sr.CSRBaseGetAdImageType)]
        for plain, within, getter in texts:
            with self.subTest(getter.__name__):
                self.assertEqual(self.text(getter, ad), (0, ""))
                self.assertEqual(within(self.db, None, ad, utf16("no"), self.f), 0)
                self.assertEqual(plain(self.db, ad, utf16("yes"), self.f), 1)
                self.assertEqual(self.text(getter, ad), (1, "yes"))

        tran = self.tran()
        sr.CSRBaseSetAdImpressionCountWithinTransaction(self.db, tran, ad, 11, self.f)
        self.assertEqual(sr.CSRBaseGetAdImpressionCountWithinTransaction(self.db, tran, ad,
                                                                         self.f), 11)
        self.assertEqual(sr.CSRBaseGetAdImpressionCountWithinTransaction(self.db, None, ad,
                                                                         self.f), 0)
        sr.AutoTranFail(tran)

        image = b"\x89PNG" + bytes(2000)
        self.assertEqual(sr.CSRBaseSetAdImageDataCSRBaseSetAdImageDataWithinTransaction(
            self.db, None, ad, image, len(image), self.f), 0)
        self.assertEqual(sr.CSRBaseSetAdImageData(self.db, ad, image, len(image), self.f), 1)
        block, length = ctypes.c_void_p(), ctypes.c_uint32()
        self.assertEqual(sr.CSRBaseGetAdImageData(self.db, ad, ctypes.byref(block),
                                                  ctypes.byref(length), self.f), 1)
        self.assertEqual(take_block(block.value, length.value), image)

        score = ctypes.c_double(-1)
        self.assertEqual(sr.CSRBaseGetAdScore(self.db, ad, ctypes.byref(score), self.f), 0)
        self.assertEqual(score.value, 0.0)
        self.assertEqual(sr.CSRBaseSetAdScoreWithinTransaction(self.db, None, ad, 2.5, self.f), 0)
        self.assertEqual(sr.CSRBaseSetAdScore(self.db, ad, 0.75, self.f), 1)
        self.assertEqual(sr.CSRBaseGetAdScore(self.db, ad, ctypes.byref(score), self.f), 1)
        self.assertEqual(score.value, 0.75)

    def test_collection_and_last_sync_time(self):
        ad = self.ad()
        self.assertEqual(self.uids(sr.CSRBaseGetAds), (1, []))  # made outside the list
        self.assertEqual(sr.CSRBaseIsAd(self.db, ad, self.f), 0)
        self.assertEqual(sr.CSRBaseGetAdsCount(self.db, self.f), 0)
        tran = self.tran()
        self.assertEqual(sr.CSRBaseGetAdsCountWithinTransaction(self.db, tran, self.f), 0)
        array, count = ctypes.c_void_p(), ctypes.c_uint32()
        self.assertEqual(sr.CSRBaseGetAdsWithinTransaction(self.db, tran, ctypes.byref(array),
                                                           ctypes.byref(count), self.f), 1)
        self.assertEqual(sr.CSRBaseGetAdsWithinTransaction(self.db, None, ctypes.byref(array),
                                                           ctypes.byref(count), self.f), 0)
        self.assertEqual(sr.CSRBaseDeleteAllAds(self.db, None, self.f), 0)
        self.assertEqual(sr.CSRBaseDeleteAllAds(self.db, tran, self.f), 1)

        self.assertEqual(sr.CSRBaseSetAdsLastSyncTimeWithinTransaction(self.db, None, 5.0,
                                                                       self.f), 0)
        self.assertEqual(sr.CSRBaseSetAdsLastSyncTimeWithinTransaction(self.db, tran, 5.0,
                                                                       self.f), 1)
        self.assertEqual(sr.CSRBaseGetAdsLastSyncTimeWithinTransaction(self.db, tran, self.f),
                         5.0)
        self.assertEqual(sr.CSRBaseGetAdsLastSyncTime(self.db, self.f), 0.0)
        self.assertEqual(self.commit(tran), (1, None))
        self.assertEqual(sr.CSRBaseGetAdsLastSyncTime(self.db, self.f), 5.0)
        self.assertEqual(sr.CSRBaseSetAdsLastSyncTime(self.db, 6.0, self.f), 1)
        self.assertEqual(sr.CSRBaseGetAdsLastSyncTime(self.db, self.f), 6.0)
        self.assertEqual(sr.CSRBaseDeleteAds(self.db, None, uids_in([ad, self.note()]), 2, self.f),
                         1)


class BoundaryTest(FamilyTest):
    """Bad input gives the zero result with the flag untouched."""

    def test_null_database_closed_store_unknown_and_wrong_kind(self):
        note, tag = self.note(), self.tag("t")
        closed = sr.CSRBaseCreateInstance()
        self.addCleanup(sr.RELEASE["CSRBaseDeleteInstance"], closed)
        for database in (None, closed):
            self.assertEqual(sr.CSRBaseCreateNote(database, None, utf16("x"), 0, self.f), 0)
            self.assertEqual(sr.CSRBaseGetNoteContentType(database, note, self.f), -1)
            self.assertIsNone(sr.CSRBaseGetNoteAuthor(database, note, self.f))
            self.assertEqual(sr.CSRBaseGetNoteLatitude(database, note, self.f), 0.0)
            self.assertEqual(sr.CSRBaseGetQuotaHitDelta(database, self.f), 0)
            array, count = ctypes.c_void_p(5), ctypes.c_uint32(5)
            self.assertEqual(sr.CSRBaseGetNotes(database, ctypes.byref(array), ctypes.byref(count),
                                                self.f), 0)
            self.assertEqual((array.value, count.value), (None, 0))
            out = BSTR()
            self.assertEqual(sr.CSRBaseGetNoteTitle(database, note, ctypes.byref(out), self.f), 0)
            self.assertEqual(take_bstr(out.value), "")

        # Uids of the wrong kind: nothing happens to the item.
        self.assertEqual(sr.CSRBaseDeleteNote(self.db, None, tag, self.f), 0)
        self.assertEqual(sr.CSRBaseDeleteResource(self.db, None, note, self.f), 0)
        self.assertEqual(sr.CSRBaseSetNoteContent(self.db, None, tag, utf16("x"), self.f), 0)
        self.assertEqual(self.text(sr.CSRBaseGetNoteTitle, tag), (0, ""))
        self.assertEqual(self.uids(sr.CSRBaseGetCategories), (1, [tag]))
        # Unknown uids and a well-known item.
        content = sr.CSRBaseAidContent(self.db)
        for uid in (0, 999999, content):
            self.assertEqual(sr.CSRBaseDeleteNote(self.db, None, uid, self.f), 0)
            self.assertEqual(sr.CSRBaseDeleteItem(self.db, None, uid, self.f), 0)
            self.assertEqual(sr.CSRBaseGetNoteSize(self.db, uid, self.f), 0)
            self.assertEqual(self.uids(sr.CSRBaseGetNoteTags, uid), (0, []))
        self.assertEqual(self.display_name(content, 0), (1, "CONTENT"))
        # Null out-pointers and arrays.
        self.assertEqual(sr.CSRBaseGetNoteTitle(self.db, note, None, self.f), 0)
        self.assertEqual(sr.CSRBaseGetNotebookSorting(self.db, note, None, None, self.f), 0)
        self.assertEqual(sr.CSRBaseGetAdScore(self.db, note, None, self.f), 0)
        self.assertEqual(sr.CSRBaseSetNoteTags(self.db, None, note, None, 3, self.f), 0)
        self.assertEqual(sr.CSRBaseSetNoteTags(self.db, None, note, None, 0, self.f), 1)
        self.assertEqual(sr.CSRBaseDeleteNotes(self.db, None, None, 0, self.f), 0)
        self.assertEqual(sr.CSRBaseDeleteNotes(self.db, None, None, 2, self.f), 0)
        self.assertEqual(sr.CSRBaseGetNotebookInfo(self.db, None, self.f), 0)
        self.assertEqual(sr.CSRBaseSortNotes(self.db, None, None, 0, 0, self.f), 0)
        record = sr.SR_STATIC_ERROR_RECORD(0, None)
        self.assertEqual(sr.CSRBaseGetNotebookOldNotes(self.db, 1, None, ctypes.byref(record)), 0)
        self.assertEqual(record.failed, 1)
        self.assertEqual(sr.CSRBaseGetActiveNotesCount(self.db, self.f), 1)


if __name__ == "__main__":
    unittest.main()
