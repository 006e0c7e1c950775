// Decryption set-up: the trailer's /ID, the /Encrypt dictionary, the
// handler and algorithm decision and the password check; the per-object
// start of stream decryption and the decryption of string tokens.
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "core/bas_util.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_srcio.h"
#include "pdfimport/imx_xref.h"
#include "pdfsupport/bas_security.h"

namespace {


// Walks the /Encrypt dictionary into a local encrypt_values, lets one helper per handler choose
// the algorithm, and leaves the outcome in the source's props, security and cryptctx. The location
// of the dictionary has to be recorded before set-up runs, because without a valid one the
// document counts as unencrypted. String decryption later works from security and cryptctx, so it
// depends on a set-up that created both. The helpers share the source's current token and move it
// as they navigate, so a value must be tested or copied before the next move. Objects marked as
// plain bypass string decryption.
enum handler_kind { H_NONE, H_STANDARD, H_PUBKEY, H_APS, H_EBX, H_OTHER };

// Raw dictionary values, before any judgement on them. The has_ flags tell an absent entry from
// one whose value is 0 or empty, which the numbers alone cannot do.
struct encrypt_values {
    int handler = H_NONE;
    int subfilter = 0;
    int keylen = 40;  // bits
    int v = 0, r = 0;
    bool has_r = false, has_o = false, has_u = false, has_p = false;
    uint32_t p = 0;
    unsigned char o[48] = {}, u[48] = {}, oe[32] = {}, ue[32] = {}, perms[16] = {};
    // olen and ulen count the bytes stored, so they stop at 48. The other three hold the string's
    // real length, and their arrays are filled only if that length is exactly the array size.
    int olen = 0, ulen = 0, oelen = 0, uelen = 0, permslen = 0;
};

// Compares length and bytes, not the token kind, so the caller must already know that the current
// token is a name.
bool name_is(imx_object *imx, const char *text) {
    const size_t n = std::strlen(text);
    return zep_imx_src_sval_len(imx) == n && std::memcmp(zep_imx_src_sval(imx), text, n) == 0;
}

// Passes over the current value with the skip reader; the source ends on
// the token behind it.
void skip_value(imx_object *imx) {
    // A scalar or a reference is a single token and needs just the final step; a dictionary or
    // array is first run through to its end, however deeply it nests.
    const int k = zep_imx_src_ctok(imx);
    if (k == IMX_TK_DICT_BEGIN)
        zep_imx_src_skip_dict(imx);
    else if (k == IMX_TK_ARRAY_BEGIN)
        zep_imx_src_skip_array(imx);
    zep_imx_src_ntok(imx);
}

// A string value (IMX_E_STRING_OBJECT_EXPECTED otherwise): up to cap bytes
// into out; its length, at most cap.
int take_string(imx_object *imx, unsigned char *out, size_t cap) {
    int len = 0;
    const char *s = zep_imx_src_eat_string(imx, &len);
    // A negative length counts as 0 and a long string is cut: with cap 48, a string of 127 bytes
    // stores 48 and returns 48.
    const size_t n = len < 0 ? 0 : static_cast<size_t>(len) < cap ? static_cast<size_t>(len) : cap;
    if (n) std::memcpy(out, s, n);
    return static_cast<int>(n);
}

// A string kept only at exactly its size; its length in any case.
int take_exact(imx_object *imx, unsigned char *out, size_t size) {
    int len = 0;
    const char *s = zep_imx_src_eat_string(imx, &len);
    // A string of another size leaves out untouched, so the caller has to compare the returned
    // length before using the bytes: 40 bytes offered for a 32-byte field return 40 and copy
    // nothing.
    if (len == static_cast<int>(size)) std::memcpy(out, s, size);
    return len;
}

// The document id: the first string of the (last) /ID array.
void read_document_id(imx_object *imx) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    zep_imx_src_go_trailer(imx);
    if (src->tok_kind != IMX_TK_DICT_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4354, nullptr, nullptr);
    int k = zep_imx_src_ntok(imx);
    for (;;) {
        // A trailer that breaks off or turns illegal ends the search quietly and keeps an id
        // already found; any other token in the place of a key is an error.
        if (k == IMX_TK_DICT_END || k == IMX_TK_EOF || k == IMX_TK_ILLEGAL) return;
        if (k != IMX_TK_NAME) zep_imx_error(imx, IMX_E_NAME_OBJECT_EXPECTED, nullptr, nullptr);
        if (name_is(imx, "ID")) {
            imx_fileloc key;
            // Following a reference takes the source to another object. The saved place of the key
            // lets the walk resume in the trailer, whatever the value turned out to be.
            zep_imx_src_get_loc(imx, &key);
            zep_imx_src_ntok(imx);
            zep_imx_src_deref(imx, nullptr);
            if (src->tok_kind == IMX_TK_ARRAY_BEGIN) {
                zep_imx_src_ntok(imx);
                zep_imx_src_deref(imx, nullptr);
                if (src->tok_kind == IMX_TK_STRING) {
                    if (src->docid) {
                        if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx)) {
                            zep_bas_logg(core, "\tduplicate /ID in trailer, using last one (");
                            zep_imx_logg_loc(imx, &key, nullptr, ")!\n");
                        }
                    } else {
                        src->docid = zep_bas_bs_new(core);
                    }
                    // The buffer is emptied before writing, so a second /ID replaces the first
                    // instead of being appended to it.
                    zep_bas_bs_shorten(src->docid, 0);
                    zep_bas_bs_write(src->docid, zep_imx_src_sval(imx), zep_imx_src_sval_len(imx));
                }
            }
            zep_imx_src_set_loc(imx, &key);
        }
        zep_imx_src_ntok2(imx);
        skip_value(imx);
        k = src->tok_kind;
    }
}

// The entries of the /Encrypt dictionary the source is on.
void read_encrypt_dict(imx_object *imx, encrypt_values &e, imx_doc_props &p) {
    imx_source *src = imx->source;
    int k = zep_imx_src_ntok(imx);
    // Every branch must leave the source on the token behind the value, as the loop takes that
    // token for the next key. The eat calls advance by themselves; branches that just look at the
    // token need skip_value or ntok.
    while (k == IMX_TK_NAME) {
        char key[16];
        const size_t kl = zep_imx_src_sval_len(imx);
        // The key is copied because the next ntok replaces the token. The buffer holds 15
        // characters and a terminator, exactly enough for EncryptMetadata; a longer key is cut,
        // but known is then false, so its stump cannot match an entry.
        std::memcpy(key, zep_imx_src_sval(imx), kl < sizeof key ? kl : sizeof key - 1);
        key[kl < sizeof key ? kl : sizeof key - 1] = 0;
        const bool known = kl < sizeof key;
        zep_imx_src_ntok(imx);
        auto is = [&](const char *t) { return known && std::strcmp(key, t) == 0; };
        if (is("Filter")) {
            const char *f = zep_imx_src_eat_name(imx, nullptr);
            if (std::strcmp(f, "Standard") == 0)
                e.handler = H_STANDARD;
            else if (std::strcmp(f, "Adobe.PPKLite") == 0 || std::strcmp(f, "Adobe.PubSec") == 0)
                e.handler = H_PUBKEY;
            else if (std::strcmp(f, "Adobe.APS") == 0)
                e.handler = H_APS;
            else if (std::strcmp(f, "EBX_HANDLER") == 0)
                e.handler = H_EBX;
            else
                e.handler = H_OTHER;
        } else if (is("SubFilter") && src->tok_kind == IMX_TK_NAME) {
            // An unlisted name leaves subfilter at 0, which public_key reports as unknown. A value
            // that is not a name does not reach this branch and is passed over like an unknown
            // entry.
            if (name_is(imx, "adbe.pkcs7.s3"))
                e.subfilter = 1;
            else if (name_is(imx, "adbe.pkcs7.s4"))
                e.subfilter = 2;
            else if (name_is(imx, "adbe.pkcs7.s5"))
                e.subfilter = 3;
            zep_imx_src_ntok(imx);
        } else if (is("Length")) {
            const int len = zep_imx_src_eat_int(imx);
            // The length is in bits and is later divided by 8, so it must be whole bytes. Zero and
            // negative multiples of 8 pass here; the range is checked when the algorithm is
            // chosen.
            if (len % 8 != 0) IMX_FORMAT_ERROR(imx);
            e.keylen = len;
        } else if (is("O")) {
            e.olen = take_string(imx, e.o, sizeof e.o);
            e.has_o = true;
        } else if (is("U")) {
            e.ulen = take_string(imx, e.u, sizeof e.u);
            e.has_u = true;
        } else if (is("OE")) {
            e.oelen = take_exact(imx, e.oe, sizeof e.oe);
        } else if (is("UE")) {
            e.uelen = take_exact(imx, e.ue, sizeof e.ue);
        } else if (is("Perms")) {
            e.permslen = take_exact(imx, e.perms, sizeof e.perms);
        } else if (is("V")) {
            e.v = zep_imx_src_eat_int(imx);
        } else if (is("R")) {
            e.r = zep_imx_src_eat_int(imx);
            e.has_r = true;
        } else if (is("P")) {
            e.p = zep_imx_src_eat_uint(imx);
            e.has_p = true;
        } else if (is("EFF")) {
            // This is a provisional mark: set-up clears it again if the streams turn out to use
            // StdCF as well.
            if (src->tok_kind == IMX_TK_NAME && name_is(imx, "StdCF")) p.embedded_files_only = 1;
            skip_value(imx);
        } else if (is("EncryptMetadata")) {
            if (src->tok_kind != IMX_TK_TRUE && src->tok_kind != IMX_TK_FALSE && src->tok_kind != IMX_TK_REF)
                IMX_FORMAT_ERROR(imx);
            if (!zep_imx_src_eat_bool(imx)) p.metadata_unencrypted = 1;
        } else {
            skip_value(imx);
        }
        k = src->tok_kind;
    }
    if (k != IMX_TK_DICT_END) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4356, nullptr, nullptr);
}

// A name at path below the /Encrypt dictionary: 1 found (text in the
// source's token), 0 absent, -1 present but not a name.
int encrypt_name(imx_object *imx, const char *path) {
    // Each lookup starts again from the /Encrypt dictionary, so the calls do not depend on where
    // the previous one stopped. On 1 the name stays the current token, ready for name_is.
    zep_imx_src_go_encrypt(imx);
    if (!zep_imx_src_goto_path(imx, path)) return 0;
    return imx->source->tok_kind == IMX_TK_NAME ? 1 : -1;
}

// IMX_E_DOCUMENT_ENCRYPTED_UNSUPPORTED_ALGORITHM_V stored: the document opens
// with access mode 0.
int unsupported(imx_object *imx, const encrypt_values &e) {
    imx_source *src = imx->source;
    src->props.unsupported_handler = 1;
    bas_core *core = imx->core;
    // The error is stored, not raised, and the 0 returned here becomes the result of the set-up,
    // so the caller decides what to do with a document it cannot decrypt.
    zep_bas_set_errmsg(core, IMX_E_DOCUMENT_ENCRYPTED_UNSUPPORTED_ALGORITHM_V, zep_imx_src_fname(imx),
                       zep_bas_errprintf(core, "%d", e.v), zep_bas_errprintf(core, "%d", e.r), nullptr);
    return 0;
}

// Public-key handlers are reported, never decrypted.
void public_key(imx_object *imx, const encrypt_values &e) {
    imx_doc_props &p = imx->source->props;
    bas_core *core = imx->core;
    if (e.subfilter == 0) {
        zep_bas_logg_cond(core, 1, bas_lc_imx, "\tunknown /SubFilter in /Encrypt dictionary\n");
        return;
    }
    int cfm = encrypt_name(imx, "CF/DefaultCryptFilter/CFM");
    const bool aesv3 = cfm == 1 && name_is(imx, "AESV3");
    const bool aesv2 = cfm == 1 && name_is(imx, "AESV2");
    const bool v2 = cfm == 1 && name_is(imx, "V2");
    // While alg stays -1 no known combination has matched, and crypt_algorithm keeps the
    // BAS_CRYPT_UNKNOWN given by the set-up.
    int alg = -1;
    if (e.v == 5 && aesv3 && e.subfilter == 3) {
        alg = BAS_CRYPT_PUBKEY_AES_256;
        p.key_length = 256;
    } else if (e.v == 4 && e.subfilter == 3 && (v2 || aesv2)) {
        alg = v2 ? BAS_CRYPT_PUBKEY_RC4_CF : BAS_CRYPT_PUBKEY_AES_128;
        p.key_length = 128;
    } else if (e.v == 2 && e.keylen >= 40 && e.keylen <= 128 && (e.subfilter == 1 || e.subfilter == 2)) {
        alg = BAS_CRYPT_PUBKEY_RC4;
        p.key_length = e.keylen;
    }
    // These three algorithms take their settings from the crypt filter, so the metadata flag is
    // looked up there too. The CFM lookup has moved the source, hence the new start from the
    // dictionary.
    if (alg == BAS_CRYPT_PUBKEY_AES_256 || alg == BAS_CRYPT_PUBKEY_AES_128 || alg == BAS_CRYPT_PUBKEY_RC4_CF) {
        zep_imx_src_go_encrypt(imx);
        if (zep_imx_src_goto_path(imx, "CF/DefaultCryptFilter/EncryptMetadata") &&
            imx->source->tok_kind == IMX_TK_FALSE)
            p.metadata_unencrypted = 1;
    }
    if (alg != -1) p.crypt_algorithm = alg;
}

// The crypt filters of /V 4 and /V 5; false for an unsupported one.
bool crypt_filters(imx_object *imx, const encrypt_values &e, int &alg) {
    // The result goes out in two ways: the algorithm through alg, the treatment of streams and
    // strings through props. On false, props may be partly changed, and the caller has to reset
    // the methods.
    imx_doc_props &p = imx->source->props;
    const int cfm = encrypt_name(imx, "CF/StdCF/CFM");
    if (cfm == 0) {
        alg = BAS_CRYPT_RC4_128_CF;
        p.stream_method = p.string_method = 2;
        return true;
    }
    if (cfm < 0) return false;
    if (e.v == 5) {
        alg = e.r == 6 ? BAS_CRYPT_AES_256_R6 : BAS_CRYPT_AES_256_R5;
        p.key_length = 256;
    } else if (name_is(imx, "AESV2")) {
        alg = BAS_CRYPT_AES_128;
        p.key_length = 128;
    } else if (name_is(imx, "V2")) {
        // key_length is not touched here, so it keeps the value of /Length, whereas AESV2 above
        // fixes it at 128.
        alg = BAS_CRYPT_RC4_128_CF;
    } else {
        return false;
    }
    const char *const keys[2] = {"StmF", "StrF"};
    int *const methods[2] = {&p.stream_method, &p.string_method};
    // Method 2 means decrypt with StdCF, 1 means leave as is. An absent StmF or StrF keeps the 1
    // set before the call, so with StmF StdCF and no StrF streams get 2 and strings 1.
    for (int i = 0; i < 2; ++i) {
        const int f = encrypt_name(imx, keys[i]);
        if (f == 0) continue;
        if (f < 0) return false;
        if (name_is(imx, "StdCF"))
            *methods[i] = 2;
        else if (name_is(imx, "Identity"))
            *methods[i] = 1;
        else
            return false;
    }
    return true;
}

// The standard handler's algorithm; false when unsupported.
bool standard_algorithm(imx_object *imx, encrypt_values &e, int &alg) {
    imx_doc_props &p = imx->source->props;
    // A missing required entry raises, because the dictionary is broken; returning false is kept
    // for a well-formed dictionary whose scheme is not supported.
    if (!e.has_r) zep_imx_error(imx, IMX_E_MISSING_ENTRY_DICT, "R", "encrypt");
    if (!e.has_o) zep_imx_error(imx, IMX_E_MISSING_ENTRY_DICT, "O", "encrypt");
    if (!e.has_u) zep_imx_error(imx, IMX_E_MISSING_ENTRY_DICT, "U", "encrypt");
    if (!e.has_p) zep_imx_error(imx, IMX_E_MISSING_ENTRY_DICT, "P", "encrypt");
    // Version 1 is fixed at 40 bits, so a /Length given beside it is ignored.
    if (e.v == 1) e.keylen = 40;
    p.key_length = e.keylen;
    // For revision 5 a longer O or U still passes, since take_string cut it to 48. For the older
    // schemes O must be exactly 32: a 33-byte string gives olen 33 and is refused.
    bool lengths_ok;
    if (e.v == 5 && e.r == 5)
        lengths_ok = e.olen == 48 && e.oelen == 32 && e.ulen == 48 && e.uelen == 32;
    else if (e.v == 5 && e.r == 6)
        lengths_ok = true;
    else
        lengths_ok = e.olen == 32;
    // revisions 2 to 4 take the key from a 16-byte MD5 digest
    const int maxlen = e.v == 5 ? 256 : 128;
    if (!lengths_ok || e.keylen < 40 || e.keylen > maxlen) return false;
    if (e.v == 1 && (e.r == 2 || e.r == 3)) {
        alg = BAS_CRYPT_RC4_40;
    } else if (e.keylen == 40 && e.v == 2 && e.r == 2) {
        alg = BAS_CRYPT_RC4_40;
    } else if (e.v == 2 && e.r == 3) {
        // The constant covers all key sizes of this pair; the real size travels in key_length. A
        // /Length of 64 still selects BAS_CRYPT_RC4_128, with a key of 8 bytes.
        alg = BAS_CRYPT_RC4_128;
    } else if ((e.v == 4 && e.r == 4) || e.r == 5 || (e.v == 5 && e.r == 6)) {
        // crypt_filters sets the two methods itself, so this path must not reach the assignment
        // below, which would overwrite an Identity choice with 2.
        return crypt_filters(imx, e, alg);
    } else {
        return false;
    }
    p.stream_method = p.string_method = 2;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

void zep_imx_src_record_encrypt_location(imx_object *imx) {
    imx_source *src = imx->source;
    if (src->tok_kind == IMX_TK_REF) {
        // The object number must be taken before the reference is followed, because that replaces
        // the token. It later exempts strings of this object from decryption and is passed on to
        // the password check.
        src->encrypt_id = zep_imx_src_ival(imx);
        src->encrypt_gen = zep_imx_src_ival1(imx);
        zep_imx_src_deref(imx, nullptr);
    }
    zep_imx_src_get_loc(imx, &src->encrypt_loc);
}

// Returns 0 for an unsupported scheme, with the error stored, and 1 otherwise. A 1 does not mean
// the document may be read: with a public-key handler, or when no security data results,
// access_mode can still be 0, so callers must look at it.
int zep_imx_src_setup_decrypt_params(imx_object *imx, const char *password) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    imx_doc_props &p = src->props;
    // a second set-up (after a rebuild) starts afresh
    if (src->security) {
        std::memset(static_cast<void *>(src->security), 0, sizeof *src->security);
        zep_bas_free(core, src->security);
        src->security = nullptr;
    }
    zep_bas_cryptctx_delete(src->cryptctx);
    // Cleared at once, because the steps below can raise, and a later clean-up must not find a
    // pointer that is already freed.
    src->cryptctx = nullptr;
    // The id has to be in place before the password functions run, as they take it as input.
    read_document_id(imx);
    p.unsupported_handler = 0;
    p.embedded_files_only = 0;
    if (!zep_imx_src_loc_valid(&src->encrypt_loc)) {
        p.access_mode = 4;
        p.crypt_algorithm = BAS_CRYPT_NONE;
        p.key_length = 0;
        // As a bit pattern -4 has every bit set except the lowest two.
        p.permissions = -4;
        p.pubsec_subfilter = 0;
        p.owner_pw_empty = 1;
        p.user_pw_empty = 1;
        p.metadata_unencrypted = 1;
        return 1;
    }
    // Starts from no access, so an early return or a raised error on the way leaves the document
    // closed.
    p.access_mode = 0;
    p.crypt_algorithm = BAS_CRYPT_UNKNOWN;
    p.key_length = 40;
    p.permissions = 0;
    p.pubsec_subfilter = 0;
    p.owner_pw_empty = 0;
    p.user_pw_empty = 0;
    p.metadata_unencrypted = 0;
    zep_imx_src_go_encrypt(imx);
    if (src->tok_kind != IMX_TK_DICT_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4354, nullptr, nullptr);
    if (!src->decrypt_buf) {
        src->decrypt_buf = static_cast<unsigned char *>(zep_bas_malloc_impl(core, 1000, "imx_setup_decrypt"));
        src->decrypt_cap = 1000;
    }
    encrypt_values e;
    {
        // the dictionary's strings are never encrypted
        zep_imx_src_disable_crypt(imx);
        // The block ends right after the dictionary is read, which turns string decryption on
        // again before anything else is parsed.
        bas_scope_exit on{[imx] { zep_imx_src_enable_crypt(imx); }};
        read_encrypt_dict(imx, e, p);
    }
    p.pubsec_subfilter = e.subfilter;
    // The unsigned value keeps its bits: 4294967292 becomes -4.
    p.permissions = static_cast<int>(e.p);

    switch (e.handler) {
    case H_APS:
        p.crypt_algorithm = BAS_CRYPT_APS;
        return unsupported(imx, e);
    case H_EBX:
        p.crypt_algorithm = BAS_CRYPT_EBX;
        return unsupported(imx, e);
    case H_STANDARD:
    case H_PUBKEY:
        break;
    // Also taken when the dictionary has no /Filter, since handler is then still H_NONE.
    default:
        return unsupported(imx, e);
    }
    // Assumed unsupported until the standard handler has got through its password step; a
    // public-key document keeps this value.
    p.unsupported_handler = 1;
    p.stream_method = p.string_method = 1;

    if (e.handler == H_PUBKEY) {
        public_key(imx, e);
    } else {
        int alg = BAS_CRYPT_UNKNOWN;
        if (!standard_algorithm(imx, e, alg)) {
            // The filter lookup may have set the stream method to 2 before it failed on the
            // strings, so both go back to 1.
            p.stream_method = p.string_method = 1;
            return unsupported(imx, e);
        }
        p.crypt_algorithm = alg;
        // all streams encrypted with the document key: not embedded files only
        if (p.stream_method == 2) p.embedded_files_only = 0;
        // From bits to bytes: 128 gives 16 and 256 gives 32.
        const int kb = p.key_length / 8;
        // A wrong-sized UE or OE is passed as null, not as an array of zeros that would look like
        // data. This matters for revision 6, whose lengths standard_algorithm does not check.
        const unsigned char *ue = e.uelen == 32 ? e.ue : nullptr;
        const unsigned char *oe = e.oelen == 32 ? e.oe : nullptr;
        const int pv = static_cast<int>(e.p);
        // Both tests are made whatever password the caller gave; they record whether an empty one
        // would do.
        p.owner_pw_empty = zep_bas_empty_owner(core, e.r, kb, e.u, ue, e.o, oe, pv, src->docid, p.metadata_unencrypted);
        p.user_pw_empty = zep_bas_empty_user(core, e.r, kb, e.u, ue, e.o, pv, src->docid, p.metadata_unencrypted);
        src->security = zep_bas_init_decrypt(core, password, e.r, kb, e.u, ue, e.o, oe,
                                             e.permslen == 16 ? e.perms : nullptr, e.permslen == 16 ? 16 : 0, pv,
                                             src->docid, p.metadata_unencrypted, p.embedded_files_only, nullptr,
                                             static_cast<int>(src->encrypt_id), alg);
        p.unsupported_handler = 0;
    }

    // the access mode: embedded files only, owner or user
    if (src->security) {
        // If just the embedded files are encrypted, no context for strings is created and the mode
        // is 3. Otherwise 2 stands for master access and 1 for ordinary user access.
        if (p.embedded_files_only) {
            p.access_mode = 3;
        } else {
            src->cryptctx = zep_bas_cryptctx_new(core);
            p.access_mode = zep_bas_master_access(src->security) ? 2 : 1;
        }
    } else if (p.embedded_files_only && e.handler == H_STANDARD) {
        // The document itself is readable without a password here, so a missing or empty one still
        // gives mode 2. A password that was given but yielded no security data is reported as
        // wrong.
        if (password && *password) zep_bas_raise(core, IMX_E_WRONG_ATTACHMENT_PASSWORD, zep_imx_src_fname(imx));
        p.access_mode = 2;
    }
    return 1;
}

// Starts decryption for the object being read, whose number and generation go in with the data;
// the generation comes from the cross-reference table. The result is the number of leading bytes
// the caller must leave out of the data it decrypts.
size_t zep_imx_src_begin_decrypt(imx_object *imx, bas_cryptctx *ctx, const unsigned char *data, size_t length) {
    imx_source *src = imx->source;
    const int64_t id = src->curr_id;
    const int gen = zep_imx_xref_get_gen(imx, id);
    return zep_bas_begin_decrypt(ctx, src->security, static_cast<int>(id), gen, data, length);
}

// A plain flag, not a counter: after two disables a single enable switches string decryption back
// on.
void zep_imx_src_disable_crypt(imx_object *imx) { imx->source->string_decrypt = 0; }

void zep_imx_src_enable_crypt(imx_object *imx) { imx->source->string_decrypt = 1; }

// Null for an unencrypted document and whenever set-up produced no security data. The source keeps
// ownership, and a new set-up frees the object.
bas_security *zep_imx_src_get_cryptdata(imx_object *imx) { return imx->source->security; }

void zep_imx_src_mark_plain_object(imx_object *imx, int64_t id) {
    imx_source *src = imx->source;
    // Marking an object twice has no effect, which keeps the list free of duplicates.
    if (id <= 0 || zep_imx_src_is_plain_object(imx, id)) return;
    // a chain of cross-reference streams longer than any real file is cut
    if (src->nplain >= 1024) return;
    const size_t n = static_cast<size_t>(src->nplain) + 1;
    src->plain_ids = static_cast<int64_t *>(
        zep_bas_realloc_impl(imx->core, src->plain_ids, n * sizeof(int64_t), "zep_imx_src_mark_plain_object"));
    // The count rises only after the array has grown, so a failed allocation leaves both as they
    // were.
    src->plain_ids[src->nplain++] = id;
}

// The encryption dictionary's object and the cross-reference stream count as plain without being
// in the list.
int zep_imx_src_is_plain_object(imx_object *imx, int64_t id) {
    imx_source *src = imx->source;
    if (id == src->encrypt_id || id == src->props.xref_stream_id) return 1;
    for (int i = 0; i < src->nplain; ++i)
        if (src->plain_ids[i] == id) return 1;
    return 0;
}

namespace zep_bas_detail {

// The current string token decrypted in place (the caller checked the
// document, the input mode, the method and the flag).
void imx_decrypt_string(imx_object *imx) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    const int64_t id = src->curr_id;
    // With id 0 the string belongs to no numbered object, so there is no object number to decrypt
    // it with.
    if (id == 0 || zep_imx_src_is_plain_object(imx, id)) return;
    bas_bs *t = zep_bas_bsrb_curr(src->ring);
    const size_t len = zep_bas_bs_length(t);
    if (len == 0) return;
    // The current object must be one that the table places directly in the file; any other type at
    // this point means the file is inconsistent.
    if (zep_imx_xref_get_type(imx, id, -1) != IMX_XREF_FILE) IMX_FORMAT_ERROR(imx);
    // The buffer is kept between strings and just grows. len bytes are enough, because the
    // decrypted text is not longer than its input.
    if (len > src->decrypt_cap) {
        src->decrypt_buf = static_cast<unsigned char *>(
            zep_bas_realloc_impl(core, src->decrypt_buf, len, "imx_decrypt_string"));
        src->decrypt_cap = len;
    }
    const auto *in = reinterpret_cast<const unsigned char *>(zep_bas_detail::bs_data(t));
    unsigned char *out = src->decrypt_buf;
    size_t n;
    if (zep_bas_is_aes(src->security)) {
        // a string without an initialisation vector and whole blocks
        // cannot be decrypted: it becomes empty
        if (len < 32 || len % 16 != 0) {
            zep_bas_warn(core, BAS_E_INVALID_AES_ENCRYPTED,
                         len < 32 ? "string too short for AES" : "length of string is not a multiple of the AES block size");
            zep_bas_bs_shorten(t, 0);
            src->tok_ival = 0;
            return;
        }
        const size_t skip = zep_imx_src_begin_decrypt(imx, src->cryptctx, in, len);
        n = zep_bas_decrypt(src->cryptctx, len - skip, in + skip, out, 0);
        // The last byte tells how many padding bytes to drop: if 32 bytes come out and the last is
        // 5, 27 remain; 16 removes a whole block. A value outside 1 to 16 drops nothing, and the
        // text is kept with a warning.
        const unsigned pad = out[n - 1];
        if (pad >= 1 && pad <= 16)
            n -= pad;
        else
            zep_bas_warn(core, BAS_E_INVALID_AES_ENCRYPTED, "illegal value for padding");
    } else {
        const size_t skip = zep_imx_src_begin_decrypt(imx, src->cryptctx, in, len);
        n = zep_bas_decrypt(src->cryptctx, len - skip, in + skip, out, 1);
    }
    // The output lies in a separate buffer, so the token can be emptied first. tok_ival carries
    // the string's length and must follow every change of the token, as in the early return above.
    zep_bas_bs_shorten(t, 0);
    zep_bas_bs_write(t, out, n);
    src->tok_ival = static_cast<int64_t>(n);
}

void imx_free_crypt(imx_source *src, bas_core *core) {
    if (src->security) {
        // no key material left behind in freed memory
        std::memset(static_cast<void *>(src->security), 0, sizeof *src->security);
        zep_bas_free(core, src->security);
    }
    zep_bas_cryptctx_delete(src->cryptctx);
    if (src->plain_ids) zep_bas_free(core, src->plain_ids);
    // Clearing the pointers and the count lets this run again on the same source without freeing
    // anything twice.
    src->security = nullptr;
    src->cryptctx = nullptr;
    src->plain_ids = nullptr;
    src->nplain = 0;
}

}  // namespace zep_bas_detail
