/*
 * Checks AddressFault, BoxNameFault and DomainNameFault. Each returns an empty string for an
 * acceptable name and otherwise a message quoting the part at fault.
 */
#include <gtest/gtest.h>

#include "store/address_form.h"

namespace orvex {
namespace {

TEST(AddressForm, RefusesWhatNoAddressCanHold) {
    struct Case {
        const char* address;
        const char* fault;  // "" when the address is fine
    };
    // An address needs exactly one '@' and a non-empty name before it. The name refuses spaces,
    // tabs and '<' but accepts apostrophes, dots and '+'. The domain refuses leading, trailing or
    // doubled dots, apostrophes and spaces. Form and mailbox faults quote the whole address;
    // domain faults quote only the domain.
    const Case cases[] = {
        {"ann@office.example", ""},
        {"o'brien@office.example", ""},
        {"ann.lee+x@mail.office.example", ""},
        {"ann", "'ann' is not an address of the form name@domain"},
        {"@office.example", "'@office.example' is not an address of the form name@domain"},
        {"a@b@office.example", "'a@b@office.example' is not an address of the form name@domain"},
        {"a b@office.example", "'a b@office.example' is not a valid mailbox name"},
        {"a<b@office.example", "'a<b@office.example' is not a valid mailbox name"},
        {"a\tb@office.example", "'a\tb@office.example' is not a valid mailbox name"},
        {"ann@", "the domain name is empty"},
        {"ann@.office.example", "'.office.example' is not a domain name"},
        {"ann@office.example.", "'office.example.' is not a domain name"},
        {"ann@office..example", "'office..example' is not a domain name"},
        {"ann@o'brien.example", "'o'brien.example' is not a domain name"},
        {"ann@office example", "'office example' is not a domain name"},
    };
    for (const auto& c : cases) EXPECT_EQ(AddressFault(c.address), c.fault) << c.address;
}

TEST(AddressForm, BoxNameStandsAlone) {
    EXPECT_EQ(BoxNameFault("ann"), "");
    EXPECT_EQ(BoxNameFault(""), "the mailbox name is empty");
    // A box name on its own may not contain '@'.
    EXPECT_EQ(BoxNameFault("ann@x"), "'ann@x' is not a valid mailbox name");
    EXPECT_EQ(DomainNameFault("New Domain"), "'New Domain' is not a domain name");
}

}  // namespace
}  // namespace orvex
