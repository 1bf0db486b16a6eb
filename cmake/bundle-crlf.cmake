# SPDX-License-Identifier: MIT
# Copies the text file INPUT to OUTPUT with Windows line ends (CRLF), as the
# zips carry every text file: Notepad and every Windows editor show it as lines.
#
#   cmake -DINPUT=FILE -DOUTPUT=FILE -P cmake/bundle-crlf.cmake
file(READ ${INPUT} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
