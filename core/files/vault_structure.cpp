#include "files/vault_structure.hpp"
