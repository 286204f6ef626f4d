"""ConvertSRMLtoHTML and ConvertHTMLtoSRML as the user interface calls them:
UTF-8 in, a task-allocator UTF-8 block out with its length (NUL counted),
system strings lent to the delegates by reference, and the error record."""
import ctypes
import re
import unittest

import scrivora_abi as sr
from scrivora_abi import BSTR

BSTR_P = ctypes.POINTER(BSTR)


class SR_ERROR_RECORD(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int32), ("text", BSTR)]


# The text an earlier call left in a reused record: the caller's, so a call
# clears the field without reading or freeing it.
STALE_TEXT = 0x10


IMAGE = ctypes.CFUNCTYPE(None, BSTR_P, ctypes.POINTER(ctypes.c_int32))
RESOURCE_HTML = ctypes.CFUNCTYPE(None, BSTR_P, BSTR_P)
CRYPT_OUT = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p,
                             ctypes.c_void_p, ctypes.c_void_p)
RESOURCE = ctypes.CFUNCTYPE(ctypes.c_int32, BSTR_P, BSTR_P, BSTR_P)
CRYPT_IN = ctypes.CFUNCTYPE(None, ctypes.c_int32, BSTR_P, BSTR_P, BSTR_P, BSTR_P)

ConvertSRMLtoHTML = sr.declare(
    "ConvertSRMLtoHTML", sr.SR_BOOL, ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p), IMAGE,
    RESOURCE_HTML, RESOURCE_HTML, CRYPT_OUT, ctypes.POINTER(ctypes.c_uint32),
    ctypes.POINTER(SR_ERROR_RECORD))
ConvertHTMLtoSRML = sr.declare(
    "ConvertHTMLtoSRML", sr.SR_BOOL, ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p),
    ctypes.POINTER(ctypes.c_uint32), RESOURCE, CRYPT_IN, ctypes.POINTER(SR_ERROR_RECORD))

PROLOGUE = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<!DOCTYPE sr-note SYSTEM "https://xml.scrivora.com/pub/srml.dtd">\n')
RES = "sr-resource://database/res/"


def read_bstr(address):
    if not address:
        return None
    return ctypes.wstring_at(address, sr.SysStringLen(address)) if ctypes.sizeof(
        ctypes.c_wchar) == 2 else ctypes.string_at(
            address, 2 * sr.SysStringLen(address)).decode("utf-16-le")


def replace_bstr(ref, text):
    """What a managed delegate does with a string passed by reference."""
    sr.SysFreeString(ref[0])
    ref[0] = sr.SysAllocString(sr.utf16(text))


def lent(address):
    return sr.read_utf16z(address) if address else None


class FakeUi:
    """Both sides of the user interface: resources by address, encrypted
    blocks by number."""

    def __init__(self, image_answer=1):
        self.blocks = {}
        self.images = []
        self.addresses = []
        self.image_answer = image_answer
        self.image = IMAGE(self.on_image)
        self.audio = RESOURCE_HTML(self.on_audio)
        self.crypt_out = CRYPT_OUT(self.on_crypt)
        self.resource = RESOURCE(self.on_resource)
        self.crypt_in = CRYPT_IN(self.on_get_crypt)

    def on_image(self, source, width):
        hash_ = read_bstr(source[0])
        self.images.append((hash_, width[0]))
        replace_bstr(source, RES + hash_)
        if width[0] == 0:
            width[0] = 33

    def on_audio(self, hash_, html):
        replace_bstr(html, '<img src="%s%s"/>' % (RES, read_bstr(hash_[0])))

    def on_crypt(self, text, number, hint, cipher, length):
        self.blocks[number] = (lent(text), lent(hint), lent(cipher), lent(length))

    def on_resource(self, address, hash_, type_):
        address = read_bstr(address[0])
        self.addresses.append(address)
        if not address.startswith(RES):
            return self.image_answer
        replace_bstr(hash_, address[len(RES):])
        replace_bstr(type_, "image/png")
        return 0

    def on_get_crypt(self, number, text, hint, cipher, length):
        if number in self.blocks:
            for ref, value in zip((text, hint, cipher, length), self.blocks[number]):
                replace_bstr(ref, value)


def to_html(srml, ui=None, audio=True):
    ui = ui or FakeUi()
    out = ctypes.c_void_p()
    length = ctypes.c_uint32(99)
    error = SR_ERROR_RECORD(7, STALE_TEXT)
    if isinstance(srml, str):
        srml = srml.encode("utf-8")
    ok = ConvertSRMLtoHTML(srml,
                           ctypes.byref(out), ui.image, ui.audio if audio else RESOURCE_HTML(),
                           RESOURCE_HTML(), ui.crypt_out, ctypes.byref(length),
                           ctypes.byref(error))
    assert error.code == 0 and not error.text
    return ok, take_block(out, length)


def to_srml(html, ui=None, delegates=True):
    ui = ui or FakeUi()
    out = ctypes.c_void_p()
    length = ctypes.c_uint32(99)
    error = SR_ERROR_RECORD(7, STALE_TEXT)
    ok = ConvertHTMLtoSRML(html.encode("utf-8") if html is not None else None,
                           ctypes.byref(out), ctypes.byref(length),
                           ui.resource if delegates else RESOURCE(),
                           ui.crypt_in if delegates else CRYPT_IN(), ctypes.byref(error))
    assert error.code == 0 and not error.text
    return ok, take_block(out, length)


def take_block(out, length):
    """Reads the task-allocator block (its NUL counted in the length) and
    frees it."""
    if not out.value:
        assert length.value == 0
        return None
    data = ctypes.string_at(out.value, length.value)
    sr.CoTaskMemFree(out.value)
    assert data.endswith(b"\0")
    return data[:-1].decode("utf-8")


class SrmlToHtmlTest(unittest.TestCase):
    def test_document_with_delegates(self):
        ui = FakeUi()
        ok, html = to_html(
            PROLOGUE + '<sr-note><div>a&amp;b<sr-todo checked="true"/>'
            '<sr-media type="image/png" hash="aa"/><sr-media type="audio/wav" hash="bb"/>'
            '<sr-media type="application/pdf" hash="cc"/>'
            '<sr-crypt hint="h">QUJD</sr-crypt></div></sr-note>', ui)
        self.assertEqual(ok, 1)
        self.assertIn('<META name="GENERATOR" content="Scrivora 3.5">', html)
        self.assertIn('<body><div>a&amp;b<img src="sr-resource://database/check1:1" '
                      'align="absmiddle">', html)
        self.assertIn('<img src="%saa" width="33" type="image/png"/>' % RES, html)
        self.assertIn('<img src="%sbb"/>' % RES, html)  # the audio delegate's HTML
        self.assertNotIn("cc", html)  # no PDF delegate: nothing
        self.assertIn('<img src="sr-resource://database/pprotect:1"></sr-crypt>', html)
        self.assertTrue(html.endswith("</body>\n</html>\n"))
        self.assertEqual(ui.images, [("aa", 0)])
        self.assertEqual(ui.blocks, {1: ("QUJD", "h", "", "")})

    def test_without_delegates_images_keep_their_hash(self):
        out = ctypes.c_void_p()
        length = ctypes.c_uint32()
        error = SR_ERROR_RECORD()
        ok = ConvertSRMLtoHTML(b'<sr-note><sr-media type="image/png" hash="aa"/></sr-note>',
                               ctypes.byref(out), IMAGE(), RESOURCE_HTML(), RESOURCE_HTML(),
                               CRYPT_OUT(), ctypes.byref(length), ctypes.byref(error))
        self.assertEqual(ok, 1)
        self.assertIn('<img src="aa" type="image/png"/>', take_block(out, length))

    def test_failures_hand_out_nothing(self):
        for srml in (None, "", "<sr-note><p =x></p></sr-note>", b"<sr-note>\xff</sr-note>"):
            with self.subTest(srml=srml):
                self.assertEqual(to_html(srml), (0, None))


class HtmlToSrmlTest(unittest.TestCase):
    def test_resource_answers(self):
        ui = FakeUi(image_answer=1)
        ok, srml = to_srml('<p><img src="%sab12"><img src="http://example.com/k.png">'
                           '<a href="srms://file/9"><img src="thumb.png">t</a></p>' % RES, ui)
        self.assertEqual(ok, 1, srml)
        self.assertTrue(srml.startswith(PROLOGUE), srml)
        self.assertIn('<sr-media hash="ab12" type="image/png"/>', srml)
        self.assertIn('<img src="http://example.com/k.png"/>', srml)
        self.assertEqual(ui.addresses, [RES + "ab12", "http://example.com/k.png", "srms://file/9"])
        # Any other answer drops the image, the text stays.
        ok, srml = to_srml('<p>x<img src="http://example.com/k.png">y</p>', FakeUi(image_answer=5))
        self.assertEqual(ok, 1)
        self.assertIn("<p>xy</p>", srml)
        # Without the delegate every image stays an image.
        ok, srml = to_srml('<p><img src="http://example.com/k.png"></p>', delegates=False)
        self.assertIn('<img src="http://example.com/k.png"/>', srml)

    def test_crypt_blocks_handed_back(self):
        ui = FakeUi()
        ui.blocks[1] = ("Q0lQSEVS", "hint", "RC2", "64")
        ok, srml = to_srml('<p>a<img src="sr-resource://database/pprotect:1">b</p>', ui)
        self.assertEqual(ok, 1)
        self.assertIn('<p>a<sr-crypt hint="hint" cipher="RC2" length="64">Q0lQSEVS</sr-crypt>b</p>',
                      srml)

    def test_script_never_passes(self):
        ok, srml = to_srml('<p onclick="x()">before<script>alert(1)</script>'
                           '<a href="javascript:alert(2)">after</a></p>')
        self.assertEqual(ok, 1)
        self.assertNotIn("alert", srml)
        self.assertNotIn("onclick", srml)
        self.assertIn("<p>before\n<a>after</a></p>", srml)  # Tidy breaks the line

    def test_empty_input_hands_out_nothing(self):
        self.assertEqual(to_srml(None), (0, None))
        self.assertEqual(to_srml(""), (0, None))

    def test_round_trip_through_both_exports(self):
        ui = FakeUi()
        note = (PROLOGUE + '<sr-note><div><sr-todo checked="true"/>milk <sr-todo/>bread</div>'
                '<div>photo <sr-media type="image/png" hash="0cc175b9"/></div>'
                '<p>secret <sr-crypt hint="usual">RU5D</sr-crypt> caf\u00e9 \u20ac</p></sr-note>')
        ok, html = to_html(note, ui)
        self.assertEqual(ok, 1)
        ok, back = to_srml(html, ui)
        self.assertEqual(ok, 1, back)
        self.assertEqual(re.findall(r'<sr-todo checked="(\w+)"', back), ["true", "false"])
        self.assertEqual(re.findall(r'hash="(\w+)"', back), ["0cc175b9"])
        self.assertIn('<sr-crypt hint="usual">RU5D</sr-crypt>', back)
        for text in ("milk", "bread", "photo", "secret", "caf\u00e9 \u20ac"):
            self.assertIn(text, back)


if __name__ == "__main__":
    unittest.main()
