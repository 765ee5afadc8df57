/*
 * Lists the accounts a pool row holds and formats the message naming where an imported account is
 * already held.
 */
#include "history/AccountPools.h"

std::vector<PoolAccount> PoolRowAccounts(const PoolRow& row) {
    std::vector<PoolAccount> accounts;
    for (const std::string& user : row.pppoeUsers)
        accounts.push_back({"pppUser", user, {}, row.row});
    if (!row.loid.empty())
        accounts.push_back({"loid", row.loid, {}, row.row});
    return accounts;
}

std::string HeldAccountText(const PoolAccount& account, const std::string& heldPool, int heldRow) {
    return account.kind + " value:" + account.value + " of row " + std::to_string(account.row) +
           " is row " + std::to_string(heldRow) + " of pool \"" + heldPool + "\"";
}
