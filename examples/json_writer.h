/* A small writer of JSON values onto a stdio stream: no locale is consulted
 * (numbers are formatted here, not by printf), strings are written as UTF-8. */
#ifndef ZEP_JSON_WRITER_H
#define ZEP_JSON_WRITER_H

#include <stdio.h>

/* One object being written; the comma between members is handled here. */
typedef struct {
    FILE *out;
    int members;
} json_object;

void json_begin(json_object *o, FILE *out);
void json_end(json_object *o); /* "}" and a newline */

/* Members: the key, then one value. */
void json_int(json_object *o, const char *key, long long v);
/* Fixed point with four decimals; null when v is not finite. */
void json_fixed4(json_object *o, const char *key, double v);
void json_bool(json_object *o, const char *key, int v);
/* A JSON string from UTF-8 text of len bytes; bytes that are no UTF-8 are
 * written as U+FFFD. */
void json_string(json_object *o, const char *key, const char *text, size_t len);
/* The character uv as a one-character string; null when uv is no Unicode
 * scalar value (a surrogate or beyond U+10FFFF). */
void json_char(json_object *o, const char *key, int uv);
/* An array of n numbers with four decimals. */
void json_fixed4_array(json_object *o, const char *key, const double *v, int n);

/* The UTF-8 form of a scalar value into buf (4 bytes); returns its length,
 * 0 when uv is no scalar value. */
int json_utf8(int uv, char *buf);

#endif
