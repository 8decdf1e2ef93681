// The one place where the program meets the operating system. Each header here declares a small
// set of operations; src/platform/posix/ and src/platform/windows/ hold their two sides, and
// exactly one side is built. Nothing above this folder includes a system header of its own or
// tests which system it runs on.
#pragma once
