-- Friends, requests, direct messages and profiles. Clients read the five tables under row rules and
-- write only the few columns granted below; everything else changes through the procedures, which
-- check every argument themselves and use the server's own names and clock.

-- What the row rules may call: only these helpers, never orvel_private itself.
CREATE SCHEMA orvel_rules;
REVOKE ALL ON SCHEMA orvel_rules FROM PUBLIC;
GRANT USAGE ON SCHEMA orvel_rules TO authenticated, anon, service_role;
ALTER DEFAULT PRIVILEGES IN SCHEMA orvel_rules REVOKE EXECUTE ON FUNCTIONS FROM PUBLIC;

-- Text settings the operator fills in once: the public address avatars must live under.
CREATE TABLE orvel_private.text_settings (
  key text PRIMARY KEY,
  value text NOT NULL
);
INSERT INTO orvel_private.text_settings (key, value) VALUES ('project_url', 'https://localhost');

CREATE TABLE public.social_profiles (
  user_id uuid PRIMARY KEY REFERENCES auth.users (id) ON DELETE CASCADE,
  minecraft_id text NOT NULL,
  minecraft_name text NOT NULL,
  avatar_url text,
  last_seen timestamptz,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX social_profiles_name ON public.social_profiles (lower(minecraft_name) text_pattern_ops);

-- One row per pair, the smaller id first, so a pair can never be friends twice.
CREATE TABLE public.friendships (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  member_a uuid NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
  member_b uuid NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
  created_at timestamptz NOT NULL DEFAULT now(),
  CHECK (member_a < member_b),
  UNIQUE (member_a, member_b)
);
CREATE INDEX friendships_b ON public.friendships (member_b);

CREATE TABLE public.friend_requests (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  sender_id uuid NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
  receiver_id uuid NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
  created_at timestamptz NOT NULL DEFAULT now(),
  CHECK (sender_id <> receiver_id)
);
-- One pending request per pair, whichever way it goes.
CREATE UNIQUE INDEX friend_requests_pair ON public.friend_requests
  (least(sender_id, receiver_id), greatest(sender_id, receiver_id));
CREATE INDEX friend_requests_receiver ON public.friend_requests (receiver_id);
CREATE INDEX friend_requests_sender ON public.friend_requests (sender_id);

CREATE TABLE public.social_messages (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  friendship_id uuid NOT NULL REFERENCES public.friendships (id) ON DELETE CASCADE,
  sender_id uuid REFERENCES auth.users (id) ON DELETE SET NULL,
  body text,
  attachment_kind text,
  attachment_path text,
  attachment_name text,
  attachment_mime text,
  attachment_size bigint,
  created_at timestamptz NOT NULL DEFAULT clock_timestamp()
);
CREATE INDEX social_messages_page ON public.social_messages (friendship_id, created_at DESC, id DESC);

CREATE TABLE public.social_profile_details (
  user_id uuid PRIMARY KEY REFERENCES public.social_profiles (user_id) ON DELETE CASCADE,
  bio text CHECK (length(bio) <= 500),
  pronouns text CHECK (length(pronouns) <= 60),
  quote text CHECK (length(quote) <= 180),
  banner_color text CHECK (banner_color ~ '^#[0-9A-Fa-f]{6}$'),
  banner_path text
);

-- Groups: private, reached only through the procedures.
CREATE TABLE orvel_private.groups (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  name text NOT NULL,
  owner_id uuid NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
  created_at timestamptz NOT NULL DEFAULT now()
);

-- The owner is a member row too; an invitation holds a place like a member.
CREATE TABLE orvel_private.group_members (
  group_id uuid NOT NULL REFERENCES orvel_private.groups (id) ON DELETE CASCADE,
  user_id uuid NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
  state text NOT NULL CHECK (state IN ('member', 'invited')),
  created_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (group_id, user_id)
);
CREATE INDEX group_members_user ON orvel_private.group_members (user_id);

-- The sender's name is copied in so a deleted sender's messages keep it.
CREATE TABLE orvel_private.group_messages (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  group_id uuid NOT NULL REFERENCES orvel_private.groups (id) ON DELETE CASCADE,
  sender_id uuid REFERENCES auth.users (id) ON DELETE SET NULL,
  sender_name text NOT NULL,
  body text NOT NULL,
  nonce uuid NOT NULL,
  created_at timestamptz NOT NULL DEFAULT clock_timestamp(),
  UNIQUE (group_id, sender_id, nonce)
);
CREATE INDEX group_messages_page ON orvel_private.group_messages (group_id, created_at DESC, id DESC);

-- The caller when the request's session was approved, else null: every rule below starts here.
CREATE FUNCTION orvel_rules.me() RETURNS uuid
LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = ''
AS $$ SELECT CASE WHEN orvel_private.session_approved() THEN auth.uid() END $$;

CREATE FUNCTION orvel_private.are_friends(p_a uuid, p_b uuid) RETURNS boolean
LANGUAGE sql STABLE
SET search_path = ''
AS $$
  SELECT EXISTS (SELECT 1 FROM public.friendships
                 WHERE member_a = least(p_a, p_b) AND member_b = greatest(p_a, p_b))
$$;

-- Whether p_viewer may see p_target's profile: themself, a friend, either side of a pending request,
-- or someone in a group with them (members and invitees alike).
CREATE FUNCTION orvel_private.may_see(p_viewer uuid, p_target uuid) RETURNS boolean
LANGUAGE sql STABLE
SET search_path = ''
AS $$
  SELECT p_viewer IS NOT NULL AND (
    p_viewer = p_target
    OR orvel_private.are_friends(p_viewer, p_target)
    OR EXISTS (SELECT 1 FROM public.friend_requests
               WHERE least(sender_id, receiver_id) = least(p_viewer, p_target)
                 AND greatest(sender_id, receiver_id) = greatest(p_viewer, p_target))
    OR EXISTS (SELECT 1 FROM orvel_private.group_members g1
               JOIN orvel_private.group_members g2 ON g2.group_id = g1.group_id
               WHERE g1.user_id = p_viewer AND g2.user_id = p_target))
$$;

CREATE FUNCTION orvel_rules.may_see_profile(p_target uuid) RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = ''
AS $$ SELECT orvel_private.may_see(orvel_rules.me(), p_target) $$;

CREATE FUNCTION orvel_rules.in_friendship(p_friendship uuid) RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = ''
AS $$
  SELECT EXISTS (SELECT 1 FROM public.friendships f
                 WHERE f.id = p_friendship AND orvel_rules.me() IN (f.member_a, f.member_b))
$$;

CREATE FUNCTION orvel_rules.in_group(p_group uuid) RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = ''
AS $$
  SELECT EXISTS (SELECT 1 FROM orvel_private.group_members m
                 WHERE m.group_id = p_group AND m.user_id = orvel_rules.me() AND m.state = 'member')
$$;

-- The same answers as sets, for the rules: a rule calling a function per row would run the session
-- check once per row of the table; a set is computed once per statement.
CREATE FUNCTION orvel_rules.my_friendships() RETURNS SETOF uuid
LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = ''
AS $$
  SELECT f.id FROM public.friendships f, (SELECT orvel_rules.me() AS me) v
  WHERE f.member_a = v.me OR f.member_b = v.me
$$;

CREATE FUNCTION orvel_rules.visible_profiles() RETURNS SETOF uuid
LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = ''
AS $$
  WITH v AS (SELECT orvel_rules.me() AS me)
  SELECT v.me FROM v WHERE v.me IS NOT NULL
  UNION SELECT CASE WHEN f.member_a = v.me THEN f.member_b ELSE f.member_a END
        FROM public.friendships f, v WHERE f.member_a = v.me OR f.member_b = v.me
  UNION SELECT CASE WHEN r.sender_id = v.me THEN r.receiver_id ELSE r.sender_id END
        FROM public.friend_requests r, v WHERE r.sender_id = v.me OR r.receiver_id = v.me
  UNION SELECT g2.user_id FROM orvel_private.group_members g1
        JOIN orvel_private.group_members g2 ON g2.group_id = g1.group_id, v
        WHERE g1.user_id = v.me
$$;

GRANT EXECUTE ON FUNCTION orvel_rules.me(), orvel_rules.may_see_profile(uuid), orvel_rules.in_friendship(uuid),
  orvel_rules.in_group(uuid), orvel_rules.my_friendships(), orvel_rules.visible_profiles() TO authenticated, anon;

ALTER TABLE public.social_profiles ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.friendships ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.friend_requests ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.social_messages ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.social_profile_details ENABLE ROW LEVEL SECURITY;
ALTER TABLE orvel_private.groups ENABLE ROW LEVEL SECURITY;
ALTER TABLE orvel_private.group_members ENABLE ROW LEVEL SECURITY;
ALTER TABLE orvel_private.group_messages ENABLE ROW LEVEL SECURITY;

CREATE POLICY profiles_read ON public.social_profiles FOR SELECT TO authenticated
  USING (user_id IN (SELECT orvel_rules.visible_profiles()));
CREATE POLICY profiles_own_update ON public.social_profiles FOR UPDATE TO authenticated
  USING (user_id = (SELECT orvel_rules.me())) WITH CHECK (user_id = (SELECT orvel_rules.me()));
CREATE POLICY details_read ON public.social_profile_details FOR SELECT TO authenticated
  USING (user_id IN (SELECT orvel_rules.visible_profiles()));
CREATE POLICY friendships_read ON public.friendships FOR SELECT TO authenticated
  USING ((SELECT orvel_rules.me()) IN (member_a, member_b));
CREATE POLICY requests_read ON public.friend_requests FOR SELECT TO authenticated
  USING ((SELECT orvel_rules.me()) IN (sender_id, receiver_id));
CREATE POLICY messages_read ON public.social_messages FOR SELECT TO authenticated
  USING (friendship_id IN (SELECT orvel_rules.my_friendships()));
-- The sender is the caller, never whoever the client names; attachments are not sent this way.
CREATE POLICY messages_send ON public.social_messages FOR INSERT TO authenticated
  WITH CHECK (sender_id = (SELECT orvel_rules.me()) AND orvel_rules.in_friendship(friendship_id)
              AND body IS NOT NULL AND char_length(btrim(body, E' \t\n\r\f\v')) BETWEEN 1 AND 500
              AND attachment_kind IS NULL AND attachment_path IS NULL AND attachment_name IS NULL
              AND attachment_mime IS NULL AND attachment_size IS NULL);
CREATE POLICY groups_read ON orvel_private.groups FOR SELECT TO authenticated
  USING (orvel_rules.in_group(id));
CREATE POLICY group_members_read ON orvel_private.group_members FOR SELECT TO authenticated
  USING (orvel_rules.in_group(group_id));
CREATE POLICY group_messages_read ON orvel_private.group_messages FOR SELECT TO authenticated
  USING (orvel_rules.in_group(group_id));

GRANT SELECT ON public.social_profiles, public.friendships, public.friend_requests, public.social_messages,
  public.social_profile_details TO authenticated;
GRANT INSERT (friendship_id, sender_id, body) ON public.social_messages TO authenticated;
GRANT UPDATE (avatar_url, updated_at) ON public.social_profiles TO authenticated;
GRANT ALL ON public.social_profiles, public.friendships, public.friend_requests, public.social_messages,
  public.social_profile_details TO service_role;

-- A direct update keeps the server's time and takes only the caller's own picture address.
CREATE FUNCTION orvel_private.profile_update_guard() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = ''
AS $$
DECLARE
  v_base text := (SELECT value FROM orvel_private.text_settings WHERE key = 'project_url');
  v_prefix text := v_base || '/storage/v1/object/public/profile-images/' || NEW.user_id::text || '/avatar.';
BEGIN
  NEW.updated_at := now();
  IF NEW.avatar_url IS DISTINCT FROM OLD.avatar_url AND NEW.avatar_url IS NOT NULL AND NEW.avatar_url <> ''
     AND NOT (left(NEW.avatar_url, length(v_prefix)) = v_prefix
              AND substr(NEW.avatar_url, length(v_prefix) + 1) ~ '^(png|jpg|webp)(\?v=[0-9]{1,20})?$') THEN
    RAISE EXCEPTION USING ERRCODE = '23514', MESSAGE = 'A profile picture must be your own uploaded avatar.';
  END IF;
  RETURN NEW;
END
$$;
CREATE TRIGGER profile_update_guard BEFORE UPDATE ON public.social_profiles
  FOR EACH ROW EXECUTE FUNCTION orvel_private.profile_update_guard();

-- Profile rows as the procedures hand them out: presence and picture only for those who may see them.
CREATE FUNCTION orvel_private.player_json(p_viewer uuid, p public.social_profiles) RETURNS jsonb
LANGUAGE sql STABLE
SET search_path = ''
AS $$
  SELECT jsonb_build_object('user_id', p.user_id, 'minecraft_id', p.minecraft_id,
                            'minecraft_name', p.minecraft_name,
                            'avatar_url', CASE WHEN v.ok THEN p.avatar_url END,
                            'last_seen', CASE WHEN v.ok THEN p.last_seen END)
  FROM (SELECT orvel_private.may_see(p_viewer, p.user_id) AS ok) v
$$;

-- The arguments are the page's guesses; the row takes the server's name, a stable id and the
-- server's clock, which nothing else writes.
CREATE FUNCTION public.social_sync_profile(p_minecraft_id text, p_minecraft_name text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = ''
AS $$
DECLARE
  v_user uuid := orvel_private.require_approved();
  v_name text := (SELECT username FROM orvel_private.names WHERE user_id = v_user);
BEGIN
  IF v_name IS NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'This account has no username yet.';
  END IF;
  INSERT INTO public.social_profiles AS p (user_id, minecraft_id, minecraft_name, last_seen)
  VALUES (v_user, 'orvel:' || v_user::text, v_name, now())
  ON CONFLICT (user_id) DO UPDATE SET minecraft_name = excluded.minecraft_name, last_seen = excluded.last_seen;
END
$$;

CREATE FUNCTION public.social_search_players(p_query text) RETURNS SETOF jsonb
LANGUAGE plpgsql STABLE SECURITY DEFINER
SET search_path = ''
AS $$
DECLARE
  v_user uuid := orvel_private.require_approved();
BEGIN
  IF p_query IS NULL OR p_query !~ '^[A-Za-z0-9_]{2,16}$' THEN
    RAISE EXCEPTION USING ERRCODE = '22023', MESSAGE = 'Search with 2 to 16 letters, digits or underscores.';
  END IF;
  RETURN QUERY
    SELECT orvel_private.player_json(v_user, p)
    FROM public.social_profiles p
    WHERE lower(p.minecraft_name) LIKE replace(lower(p_query), '_', '\_') || '%'
    ORDER BY lower(p.minecraft_name), p.user_id
    LIMIT 20;
END
$$;

-- The user a friend-request name reaches: the exact name, or for the masked form "Player" and ten
-- hex digits, the one user whose id begins so and whose real name is blocked (the form is reserved).
CREATE FUNCTION orvel_private.resolve_player(p_name text) RETURNS uuid
LANGUAGE plpgsql STABLE
SET search_path = ''
AS $$
DECLARE
  v_ids uuid[];
BEGIN
  IF p_name ~* '^player[0-9a-f]{10}$' THEN
    SELECT array_agg(n.user_id) INTO v_ids
    FROM orvel_private.names n
    WHERE left(replace(n.user_id::text, '-', ''), 10) = lower(substr(p_name, 7))
      AND orvel_private.name_blocked(n.username);
    RETURN CASE WHEN cardinality(v_ids) = 1 THEN v_ids[1] END;
  END IF;
  RETURN (SELECT user_id FROM orvel_private.names WHERE lower(username) = lower(p_name));
END
$$;

CREATE FUNCTION orvel_private.lock_pair(p_a uuid, p_b uuid) RETURNS void
LANGUAGE sql
SET search_path = ''
AS $$ SELECT pg_advisory_xact_lock(hashtextextended(least(p_a, p_b)::text || greatest(p_a, p_b)::text, 7)) $$;

CREATE FUNCTION public.social_send_friend_request(p_minecraft_name text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = ''
AS $$
DECLARE
  v_user uuid := orvel_private.require_approved();
  v_target uuid := orvel_private.resolve_player(btrim(coalesce(p_minecraft_name, '')));
  v_reverse uuid;
BEGIN
  IF v_target IS NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'No Orvel player has this name.';
  END IF;
  IF v_target = v_user THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'You cannot add yourself.';
  END IF;
  PERFORM orvel_private.lock_pair(v_user, v_target);
  IF orvel_private.are_friends(v_user, v_target) THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'You are already friends.';
  END IF;
  IF EXISTS (SELECT 1 FROM public.friend_requests WHERE sender_id = v_user AND receiver_id = v_target) THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'A friend request is already pending.';
  END IF;
  -- Both asked: that is a yes from each side.
  DELETE FROM public.friend_requests WHERE sender_id = v_target AND receiver_id = v_user RETURNING id INTO v_reverse;
  IF v_reverse IS NOT NULL THEN
    INSERT INTO public.friendships (member_a, member_b) VALUES (least(v_user, v_target), greatest(v_user, v_target))
    ON CONFLICT DO NOTHING;
    RETURN;
  END IF;
  PERFORM pg_advisory_xact_lock(hashtextextended(v_user::text, 8));
  IF (SELECT count(*) FROM public.friend_requests WHERE sender_id = v_user) >= 100 THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'You have too many pending friend requests.';
  END IF;
  INSERT INTO public.friend_requests (sender_id, receiver_id) VALUES (v_user, v_target);
END
$$;

CREATE FUNCTION public.social_respond_friend_request(p_request_id uuid, p_accept boolean) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = ''
AS $$
DECLARE
  v_user uuid := orvel_private.require_approved();
  v_request public.friend_requests;
BEGIN
  DELETE FROM public.friend_requests WHERE id = p_request_id AND receiver_id = v_user RETURNING * INTO v_request;
  IF v_request.id IS NULL OR p_accept IS NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'This friend request is no longer available.';
  END IF;
  IF p_accept THEN
    INSERT INTO public.friendships (member_a, member_b)
    VALUES (least(v_request.sender_id, v_user), greatest(v_request.sender_id, v_user))
    ON CONFLICT DO NOTHING;
  END IF;
END
$$;

CREATE FUNCTION public.social_cancel_friend_request(p_request_id uuid) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = ''
AS $$
DECLARE
  v_user uuid := orvel_private.require_approved();
BEGIN
  DELETE FROM public.friend_requests WHERE id = p_request_id AND sender_id = v_user;
  IF NOT FOUND THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'This friend request is no longer available.';
  END IF;
END
$$;

CREATE FUNCTION public.social_mutual_friends(p_target uuid) RETURNS SETOF jsonb
LANGUAGE plpgsql STABLE SECURITY DEFINER
SET search_path = ''
AS $$
DECLARE
  v_user uuid := orvel_private.require_approved();
BEGIN
  IF NOT orvel_private.may_see(v_user, p_target) THEN
    RAISE EXCEPTION USING ERRCODE = 'P0001', MESSAGE = 'This Orvel profile is no longer available.';
  END IF;
  RETURN QUERY
    WITH mine AS (
      SELECT CASE WHEN member_a = v_user THEN member_b ELSE member_a END AS friend
      FROM public.friendships WHERE v_user IN (member_a, member_b)),
    theirs AS (
      SELECT CASE WHEN member_a = p_target THEN member_b ELSE member_a END AS friend
      FROM public.friendships WHERE p_target IN (member_a, member_b))
    SELECT orvel_private.player_json(v_user, p)
    FROM public.social_profiles p
    WHERE p.user_id IN (SELECT friend FROM mine INTERSECT SELECT friend FROM theirs)
    ORDER BY lower(p.minecraft_name), p.user_id
    LIMIT 200;
END
$$;

REVOKE ALL ON FUNCTION public.social_sync_profile(text, text), public.social_search_players(text),
  public.social_send_friend_request(text), public.social_respond_friend_request(uuid, boolean),
  public.social_cancel_friend_request(uuid), public.social_mutual_friends(uuid) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.social_sync_profile(text, text), public.social_search_players(text),
  public.social_send_friend_request(text), public.social_respond_friend_request(uuid, boolean),
  public.social_cancel_friend_request(uuid), public.social_mutual_friends(uuid) TO authenticated;
