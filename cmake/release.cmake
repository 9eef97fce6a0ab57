# Reads the newest release in debian/changelog, the one place of fendix's version and
# release date (`dch -v VERSION` adds a release): sets fendix_version (MAJOR.MINOR.PATCH)
# and FENDIX_RELEASE_DATE (YYYY-MM-DD, from its sign-off line). Included before project(),
# which takes the version from it.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../debian/changelog newest_release LIMIT_COUNT 1)
if(NOT newest_release MATCHES "^fendix \\(([0-9]+\\.[0-9]+\\.[0-9]+)\\) ")
  message(FATAL_ERROR "debian/changelog begins with \"${newest_release}\", "
    "not with \"fendix (MAJOR.MINOR.PATCH) \"")
endif()
set(fendix_version ${CMAKE_MATCH_1})

# " -- NAME <MAIL>  Thu, 24 Dec 2026 12:00:00 +0000"
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../debian/changelog sign_off REGEX "^ -- " LIMIT_COUNT 1)
set(month_numbers Jan 01 Feb 02 Mar 03 Apr 04 May 05 Jun 06 Jul 07 Aug 08 Sep 09 Oct 10 Nov 11 Dec 12)
set(month_index -1)
if(sign_off MATCHES ">  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  set(day ${CMAKE_MATCH_1})
  set(year ${CMAKE_MATCH_3})
  list(FIND month_numbers ${CMAKE_MATCH_2} month_index)
endif()
if(month_index EQUAL -1)
  message(FATAL_ERROR "debian/changelog: the newest release is signed \"${sign_off}\", "
    "with no date such as \"Thu, 24 Dec 2026\"")
endif()
math(EXPR month_index "${month_index} + 1")
list(GET month_numbers ${month_index} month)
if(day MATCHES "^[0-9]$")
  set(day 0${day})
endif()
set(FENDIX_RELEASE_DATE ${year}-${month}-${day})
