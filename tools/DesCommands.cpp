// kelo des-encrypt / des-decrypt: what a server operator uses to read the SDK's payloads.
#include <iostream>

#include "sdk/util/EncryptTool.h"
#include "tools/Commands.h"

namespace {

// Shared body of both commands. Exit status 2 means the settings could not be loaded, 1 that the
// conversion or the output failed.
int runDes(const std::vector<std::string>& args, bool encrypting) {
  const char* name = encrypting ? "des-encrypt" : "des-decrypt";
  auto settings = kelo::settingsFromArgs(args, name);
  if (!settings) return 2;
  const std::string input = kelo::readStdin();
  // The bytes on stdin are the text, trailing line feed included.
  auto output = encrypting ? kelo::EncryptTool::encrypt(input, settings->desKey, settings->desIvBytes())
                           : kelo::EncryptTool::decrypt(input, settings->desKey, settings->desIvBytes());
  if (!output) {
    std::cerr << "kelo " << name
              << (encrypting ? ": no ciphertext (the input must be under 1024 bytes)\n"
                             : ": no plain text (not Base64 of a ciphertext under this key, or not UTF-8)\n");
    return 1;
  }
  std::cout << *output;
  // Only ciphertext gets a line feed of its own. Decrypted text goes out unchanged, so "hi\n"
  // comes back as those three bytes without an extra line.
  if (encrypting) std::cout << "\n";
  // Flushing before the stream is tested lets a write error, such as a full disk, reach the exit
  // status.
  std::cout.flush();
  return std::cout ? 0 : 1;
}

// The lambdas fix the direction, since a CommandFunction receives nothing but the argument words.
const bool registeredEncrypt = kelo::registerCommand(
    "des-encrypt", [](const std::vector<std::string>& a) { return runDes(a, true); },
    "des-encrypt --settings FILE       stdin text -> Base64 DES ciphertext");
const bool registeredDecrypt = kelo::registerCommand(
    "des-decrypt", [](const std::vector<std::string>& a) { return runDes(a, false); },
    "des-decrypt --settings FILE       stdin Base64 DES ciphertext -> text");

}  // namespace
