#pragma once
// The folder of downloadable content, ServerContent/<port>, with its sub-folders
// "maps", "weapons" and "cars".

#include <functional>
#include <string>

namespace server {

// Creates the folder afresh. A folder already there meets the operator's dialogue
// (listen mode deletes it unasked). False: the server must stop (exit code 1).
bool prepareContentFolders(const std::function<int()>& readKey);
// Copies every allowed weapon that has a file and fills the allowed list.
void copyAllowedWeapons(const std::string& allowedWeapons);
// Copies every allowed car that has both team files and fills the allowed list.
void copyAllowedCars(const std::string& allowedCars);
void removeContentFolder();

}  // namespace server
