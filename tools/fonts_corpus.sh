#!/bin/sh
# Name, type, embedded, subset and ToUnicode of every font of the PDF files
# below the folders, from the library's loader and from pdffonts:
#     tools/fonts_corpus.sh [--pages] BUILD FOLDER...
# (--pages: per page through the public interface, pages[N]/fonts[i])
exec /usr/bin/python3 "$(dirname "$0")/fonts_corpus.py" "$@"
