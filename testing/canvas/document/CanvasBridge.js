// A deterministic canvas for tests: the document is the list of nodes appended so far.
var __QMCanvas = (function () {
    var nodes = null;
    var alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    function utf8(text) {
        var bytes = [];
        for (var i = 0; i < text.length; i++) {
            var c = text.charCodeAt(i);
            if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.length) {
                c = 0x10000 + ((c - 0xd800) << 10) + (text.charCodeAt(++i) - 0xdc00);
            }
            if (c < 0x80) bytes.push(c);
            else if (c < 0x800) bytes.push(0xc0 | (c >> 6), 0x80 | (c & 63));
            else if (c < 0x10000) bytes.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
            else bytes.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
        }
        return bytes;
    }

    function base64(bytes) {
        var out = "";
        for (var i = 0; i < bytes.length; i += 3) {
            var n = (bytes[i] << 16) | ((bytes[i + 1] || 0) << 8) | (bytes[i + 2] || 0);
            out += alphabet[(n >> 18) & 63] + alphabet[(n >> 12) & 63];
            out += i + 1 < bytes.length ? alphabet[(n >> 6) & 63] : "=";
            out += i + 2 < bytes.length ? alphabet[n & 63] : "=";
        }
        return out;
    }

    // The payload's "answer" or "throw" when it has one.
    function scripted(payload) {
        if ("throw" in payload) throw payload["throw"];
        if ("answer" in payload) return { value: payload.answer };
        return null;
    }

    return {
        init: function (json) {
            var payload = JSON.parse(json);
            var given = scripted(payload);
            if (given) return given.value;
            nodes = [];
            return JSON.stringify({ ok: true, pmJson: nodes, stateVectorB64: "AA==", pending: false });
        },
        localEdit: function (json) {
            var edit = JSON.parse(json);
            var given = scripted(edit);
            if (given) return given.value;
            if (nodes === null) return JSON.stringify({ ok: false, error: "no document" });
            if (!edit.op || edit.op.kind !== "appendBlocks") return JSON.stringify({ ok: false });
            nodes = nodes.concat(edit.op.nodes);
            return JSON.stringify({ ok: true, updateB64: base64(utf8(JSON.stringify(edit.op.nodes))), pmJson: nodes });
        },
        random: function (n) {
            try {
                return JSON.stringify({ ok: true, text: __qmRandomBytes(Number(n)) });
            } catch (e) {
                return JSON.stringify({ ok: false, error: "random: " + e.message });
            }
        },
        notAFunction: 5
    };
})();
