#pragma once
// The exported user, group, rights and web-user operations, once: per operation its arity, its
// name (the export is "zelo_" + name) and its arguments as (name, decoded type) pairs in
// parameter order. The export bodies (ffi.cpp), the extern "C" functions of kyr3_api and the
// tests' table of exports are generated from this list; exports.list holds the same names.

#define KYR3_USER_EXPORTS(E0, E1, E2, E3, E4, E5, E6)                                           \
  E3(create_user2, name, std::string, password, std::string, access_level, AccessLevelAbi)      \
  E1(drop_user2, user_id, std::int32_t)                                                         \
  E2(drop_user_keep_data2, user_id, std::int32_t, second_user_id, std::int32_t)                 \
  E0(list_users2)                                                                               \
  E1(change_user_password2, password, std::string)                                              \
  E2(change_user_password_as_admin2, user_id, std::int32_t, password, std::string)              \
  E0(current_user_info)                                                                         \
  E1(create_group2, name, std::string)                                                          \
  E1(drop_group2, group_id, std::int32_t)                                                       \
  E0(list_groups2)                                                                              \
  E1(get_group_by_name2, name, std::string)                                                     \
  E1(list_users_by_group2, group_id, std::int32_t)                                              \
  E1(list_groups_by_user2, user_id, std::int32_t)                                               \
  E2(add_user_to_group2, user_id, std::int32_t, group_id, std::int32_t)                         \
  E2(remove_user_from_group2, user_id, std::int32_t, group_id, std::int32_t)                    \
  E1(list_rights_for_feature_class, id, std::int64_t)                                           \
  E1(list_rights_for_diva_element, id, std::int64_t)                                            \
  E1(list_rights_for_diva_element_property, id, std::int64_t)                                   \
  E3(grant_right_for_feature_class, id, std::int64_t, grantee, GranteeAbi, level, AccessLevelAbi) \
  E3(grant_right_for_diva_element, id, std::int64_t, grantee, GranteeAbi, level, AccessLevelAbi)  \
  E3(grant_right_for_diva_element_property, id, std::int64_t, grantee, GranteeAbi, level,         \
     AccessLevelAbi)                                                                            \
  E2(remove_right_for_feature_class, id, std::int64_t, grantee, GranteeAbi)                     \
  E2(remove_right_for_diva_element, id, std::int64_t, grantee, GranteeAbi)                      \
  E2(remove_right_for_diva_element_property, id, std::int64_t, grantee, GranteeAbi)             \
  E0(list_web_access_levels2)                                                                   \
  E0(list_web_users2)                                                                           \
  E5(create_web_user2, name, std::string, password, std::string, level, WebAccessLevelAbi,      \
     linked_kyr_user, std::string, allowed_actions, std::string)                                \
  E6(edit_web_user2, name, std::string, new_name, std::string, password, std::string, level,    \
     WebAccessLevelAbi, linked_kyr_user, std::string, allowed_actions, std::string)             \
  E1(drop_web_user2, name, std::string)                                                         \
  E2(change_webuser_password, name, std::string, password, std::string)                         \
  E2(reset_web_model2, flag, bool, text, std::optional<std::string>)
