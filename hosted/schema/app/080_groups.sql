-- Group conversations: ten places counting the owner, the members and the invitations. Every
-- procedure locks the group row before it counts or changes places, so two callers cannot both take
-- the last one.

CREATE FUNCTION orvel_private.group_name_checked(p_name text) RETURNS text
LANGUAGE plpgsql IMMUTABLE
SET search_path = ''
AS $$
DECLARE
  v text := btrim(coalesce(p_name, ''), E' \t\n\r\f\v');
BEGIN
  IF char_length(v) NOT BETWEEN 3 AND 48 OR v ~ '[\x01-\x1f\x7f]' THEN
    RAISE EXCEPTION USING ERRCODE = '22023', MESSAGE = 'Choose a group name with 3–48 characters.';
  END IF;
  RETURN v;
END
$$;

-- The invitees: distinct, at most nine, each a friend of the inviter and not the inviter.
CREATE FUNCTION orvel_private.group_invitees(p_inviter uuid, p_users uuid[]) RETURNS uuid[]
LANGUAGE plpgsql STABLE
SET search_path = ''
AS $$
DECLARE
  v uuid[] := ARRAY(SELECT DISTINCT u FROM unnest(coalesce(p_users, '{}')) u WHERE u IS NOT NULL);
BEGIN
  IF cardinality(v) > 9 THEN
    RAISE EXCEPTION USING ERRCODE = '22023', MESSAGE = 'Choose up to 9 friends (10 people including you).';
  END IF;
  IF EXISTS (SELECT 1 FROM unnest(v) u WHERE u = p_inviter OR NOT orvel_private.are_friends(p_inviter, u)) THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'Only your friends can be invited.';
  END IF;
  RETURN v;
END
$$;

-- The group locked for the caller, who must be in it (as a member unless p_invited_ok); a group
-- the caller is not in is answered as missing.
CREATE FUNCTION orvel_private.group_for(p_group uuid, p_user uuid, p_invited_ok boolean DEFAULT false)
RETURNS orvel_private.groups
LANGUAGE plpgsql
SET search_path = ''
AS $$
DECLARE
  v orvel_private.groups;
BEGIN
  SELECT * INTO v FROM orvel_private.groups WHERE id = p_group FOR UPDATE;
  IF v.id IS NULL OR NOT EXISTS (
       SELECT 1 FROM orvel_private.group_members
       WHERE group_id = p_group AND user_id = p_user AND (state = 'member' OR p_invited_ok)) THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'This group is not available.';
  END IF;
  RETURN v;
END
$$;

CREATE FUNCTION orvel_private.group_counts(p_group uuid, OUT members integer, OUT reserved integer)
LANGUAGE sql STABLE
SET search_path = ''
AS $$
  SELECT (count(*) FILTER (WHERE state = 'member'))::integer, count(*)::integer
  FROM orvel_private.group_members WHERE group_id = p_group
$$;

CREATE FUNCTION orvel_private.group_add_invitees(p_group uuid, p_users uuid[]) RETURNS void
LANGUAGE plpgsql
SET search_path = ''
AS $$
BEGIN
  IF EXISTS (SELECT 1 FROM orvel_private.group_members WHERE group_id = p_group AND user_id = ANY (p_users)) THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'Someone you chose is already in this group.';
  END IF;
  IF (orvel_private.group_counts(p_group)).reserved + cardinality(p_users) > 10 THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'A group has room for 10 people, invitations included.';
  END IF;
  INSERT INTO orvel_private.group_members (group_id, user_id, state)
  SELECT p_group, u, 'invited' FROM unnest(p_users) u;
END
$$;

CREATE FUNCTION orvel_private.username(p_user uuid) RETURNS text
LANGUAGE sql STABLE
SET search_path = ''
AS $$ SELECT username FROM orvel_private.names WHERE user_id = p_user $$;

CREATE FUNCTION public.social_groups_snapshot() RETURNS jsonb
LANGUAGE plpgsql STABLE SECURITY DEFINER
SET search_path = ''
AS $$
DECLARE
  v_user uuid := orvel_private.require_approved();
BEGIN
  RETURN jsonb_build_object(
    'groups', coalesce((
      SELECT jsonb_agg(jsonb_build_object('id', g.id, 'name', g.name, 'memberCount', c.members,
                                          'reservedCount', c.reserved, 'ownerId', g.owner_id)
                       ORDER BY g.created_at DESC, g.id)
      FROM orvel_private.group_members m
      JOIN orvel_private.groups g ON g.id = m.group_id
      CROSS JOIN LATERAL orvel_private.group_counts(g.id) c
      WHERE m.user_id = v_user AND m.state = 'member'), '[]'::jsonb),
    'invitations', coalesce((
      SELECT jsonb_agg(jsonb_build_object('id', g.id, 'name', g.name,
                                          'ownerName', orvel_private.username(g.owner_id))
                       ORDER BY m.created_at DESC, g.id)
      FROM orvel_private.group_members m
      JOIN orvel_private.groups g ON g.id = m.group_id
      WHERE m.user_id = v_user AND m.state = 'invited'), '[]'::jsonb));
END
$$;

CREATE FUNCTION public.social_group_create(p_name text, p_users uuid[]) RETURNS uuid
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = ''
AS $$
DECLARE
  v_user uuid := orvel_private.require_approved();
  v_name text := orvel_private.group_name_checked(p_name);
  v_users uuid[] := orvel_private.group_invitees(v_user, p_users);
  v_group uuid;
BEGIN
  INSERT INTO orvel_private.groups (name, owner_id) VALUES (v_name, v_user) RETURNING id INTO v_group;
  INSERT INTO orvel_private.group_members (group_id, user_id, state) VALUES (v_group, v_user, 'member');
  PERFORM orvel_private.group_add_invitees(v_group, v_users);
  RETURN v_group;
END
$$;

CREATE FUNCTION public.social_group_details(p_group uuid) RETURNS jsonb
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = ''
AS $$
DECLARE
  v_user uuid := orvel_private.require_approved();
  v orvel_private.groups;
  c record;
BEGIN
  SELECT * INTO v FROM orvel_private.groups WHERE id = p_group;
  IF v.id IS NULL OR NOT orvel_private.in_group_as_member(p_group, v_user) THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'This group is not available.';
  END IF;
  c := orvel_private.group_counts(p_group);
  RETURN jsonb_build_object(
    'group', jsonb_build_object('id', v.id, 'name', v.name, 'ownerId', v.owner_id,
                                'memberCount', c.members, 'reservedCount', c.reserved),
    'members', (SELECT jsonb_agg(jsonb_build_object('userId', m.user_id, 'name', orvel_private.username(m.user_id),
                                                    'state', m.state)
                                 ORDER BY m.user_id <> v.owner_id, m.state = 'invited', m.created_at, m.user_id)
                FROM orvel_private.group_members m WHERE m.group_id = p_group));
END
$$;

CREATE FUNCTION orvel_private.in_group_as_member(p_group uuid, p_user uuid) RETURNS boolean
LANGUAGE sql STABLE
SET search_path = ''
AS $$
  SELECT EXISTS (SELECT 1 FROM orvel_private.group_members
                 WHERE group_id = p_group AND user_id = p_user AND state = 'member')
$$;

-- Newest first, keyed on (time, id) so equal times neither repeat nor drop a message between pages.
-- The time is fixed-width UTC text: the page sorts it as text.
CREATE FUNCTION public.social_group_messages_page(p_group uuid, p_before uuid) RETURNS SETOF jsonb
LANGUAGE plpgsql STABLE SECURITY DEFINER
SET search_path = ''
AS $$
DECLARE
  v_user uuid := orvel_private.require_approved();
  v_before orvel_private.group_messages;
BEGIN
  IF NOT orvel_private.in_group_as_member(p_group, v_user) THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'This group is not available.';
  END IF;
  IF p_before IS NOT NULL THEN
    SELECT * INTO v_before FROM orvel_private.group_messages WHERE id = p_before AND group_id = p_group;
    IF v_before.id IS NULL THEN
      RAISE EXCEPTION USING ERRCODE = '22023', MESSAGE = 'This message is not in the group.';
    END IF;
  END IF;
  -- Without a message to page from, the newest page starts after every message there is.
  IF v_before.id IS NULL THEN
    v_before.created_at := 'infinity';
    v_before.id := 'ffffffff-ffff-ffff-ffff-ffffffffffff';
  END IF;
  RETURN QUERY
    SELECT jsonb_build_object('id', m.id, 'senderId', m.sender_id, 'senderName', m.sender_name, 'body', m.body,
                              'createdAt', to_char(m.created_at AT TIME ZONE 'UTC',
                                                   'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'))
    FROM orvel_private.group_messages m
    WHERE m.group_id = p_group AND (m.created_at, m.id) < (v_before.created_at, v_before.id)
    ORDER BY m.created_at DESC, m.id DESC
    LIMIT 100;
END
$$;

-- The nonce is the page's retry key: the same sender sending with it again adds nothing and succeeds.
CREATE FUNCTION public.social_group_send(p_group uuid, p_body text, p_nonce uuid) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = ''
AS $$
DECLARE
  v_user uuid := orvel_private.require_approved();
  v_body text := btrim(coalesce(p_body, ''), E' \t\n\r\f\v');
BEGIN
  IF char_length(v_body) NOT BETWEEN 1 AND 2000 THEN
    RAISE EXCEPTION USING ERRCODE = '22023', MESSAGE = 'Write a message with 1–2000 characters.';
  END IF;
  IF p_nonce IS NULL THEN
    RAISE EXCEPTION USING ERRCODE = '22023', MESSAGE = 'Invalid group or player ID.';
  END IF;
  IF NOT orvel_private.in_group_as_member(p_group, v_user) THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'This group is not available.';
  END IF;
  INSERT INTO orvel_private.group_messages (group_id, sender_id, sender_name, body, nonce)
  VALUES (p_group, v_user, coalesce(orvel_private.username(v_user), ''), v_body, p_nonce)
  ON CONFLICT (group_id, sender_id, nonce) DO NOTHING;
END
$$;

CREATE FUNCTION public.social_group_invite(p_group uuid, p_users uuid[]) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = ''
AS $$
DECLARE
  v_user uuid := orvel_private.require_approved();
  v orvel_private.groups := orvel_private.group_for(p_group, v_user);
  v_users uuid[] := orvel_private.group_invitees(v_user, p_users);
BEGIN
  IF v.owner_id <> v_user THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'Only the group owner can invite.';
  END IF;
  IF cardinality(v_users) = 0 THEN
    RAISE EXCEPTION USING ERRCODE = '22023', MESSAGE = 'Choose a friend to invite.';
  END IF;
  PERFORM orvel_private.group_add_invitees(p_group, v_users);
END
$$;

CREATE FUNCTION public.social_group_respond(p_group uuid, p_accept boolean) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = ''
AS $$
DECLARE
  v_user uuid := orvel_private.require_approved();
BEGIN
  PERFORM 1 FROM orvel_private.groups WHERE id = p_group FOR UPDATE;
  IF p_accept IS NULL OR NOT EXISTS (SELECT 1 FROM orvel_private.group_members
                                     WHERE group_id = p_group AND user_id = v_user AND state = 'invited') THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'This invitation is no longer available.';
  END IF;
  IF p_accept THEN
    UPDATE orvel_private.group_members SET state = 'member' WHERE group_id = p_group AND user_id = v_user;
  ELSE
    DELETE FROM orvel_private.group_members WHERE group_id = p_group AND user_id = v_user;
  END IF;
END
$$;

CREATE FUNCTION public.social_group_manage(p_group uuid, p_action text, p_user uuid, p_name text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = ''
AS $$
DECLARE
  v_user uuid := orvel_private.require_approved();
  v orvel_private.groups := orvel_private.group_for(p_group, v_user, p_action = 'leave');
  v_owner boolean := v.owner_id = v_user;
BEGIN
  IF p_action IS NULL OR p_action NOT IN ('rename', 'transfer', 'remove', 'leave', 'delete') THEN
    RAISE EXCEPTION USING ERRCODE = '22023', MESSAGE = 'Unknown group action.';
  END IF;
  IF p_action <> 'leave' AND NOT v_owner THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'Only the group owner can do this.';
  END IF;
  CASE p_action
    WHEN 'rename' THEN
      UPDATE orvel_private.groups SET name = orvel_private.group_name_checked(p_name) WHERE id = p_group;
    WHEN 'transfer' THEN
      IF p_user IS NULL OR p_user = v_user OR NOT orvel_private.in_group_as_member(p_group, p_user) THEN
        RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'Ownership goes only to a member of the group.';
      END IF;
      UPDATE orvel_private.groups SET owner_id = p_user WHERE id = p_group;
    WHEN 'remove' THEN
      DELETE FROM orvel_private.group_members WHERE group_id = p_group AND user_id = p_user AND user_id <> v_user;
      IF NOT FOUND THEN
        RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'This person is not in the group.';
      END IF;
    WHEN 'leave' THEN
      IF v_owner THEN
        IF (orvel_private.group_counts(p_group)).reserved > 1 THEN
          RAISE EXCEPTION USING ERRCODE = 'P0001',
            MESSAGE = 'Transfer ownership first if other people or invitations remain.';
        END IF;
        DELETE FROM orvel_private.groups WHERE id = p_group;
      ELSE
        DELETE FROM orvel_private.group_members WHERE group_id = p_group AND user_id = v_user;
      END IF;
    WHEN 'delete' THEN
      DELETE FROM orvel_private.groups WHERE id = p_group;
  END CASE;
END
$$;

REVOKE ALL ON FUNCTION public.social_groups_snapshot(), public.social_group_create(text, uuid[]),
  public.social_group_details(uuid), public.social_group_messages_page(uuid, uuid),
  public.social_group_send(uuid, text, uuid), public.social_group_invite(uuid, uuid[]),
  public.social_group_respond(uuid, boolean), public.social_group_manage(uuid, text, uuid, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.social_groups_snapshot(), public.social_group_create(text, uuid[]),
  public.social_group_details(uuid), public.social_group_messages_page(uuid, uuid),
  public.social_group_send(uuid, text, uuid), public.social_group_invite(uuid, uuid[]),
  public.social_group_respond(uuid, boolean), public.social_group_manage(uuid, text, uuid, text) TO authenticated;
